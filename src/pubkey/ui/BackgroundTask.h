#pragma once

#include "platform/Progress.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>

class QWidget;

namespace lockwarden {

struct BackgroundTaskResult {
    bool cancelled = false;       // the work ended by OperationCancelled after Cancel
    std::exception_ptr error;     // anything else it threw
};

// The work gets the stop flag (set by Cancel) and a progress callback that throws
// OperationCancelled once it is set and moves the bar when the work knows its total.
using BackgroundWork =
    std::function<void(const std::atomic<bool>& stop, const ProgressCallback& progress)>;

// Runs `work` on a worker thread and returns when it has ended. Meanwhile the caller's event
// loop keeps turning and a progress window (title, label, a busy bar or a percentage, Cancel)
// appears if the work takes more than a moment. The worker never touches a widget: progress
// and the end are posted to this thread.
BackgroundTaskResult RunInBackground(QWidget* owner, const QString& title, const QString& label,
                                     const BackgroundWork& work);

}  // namespace lockwarden
