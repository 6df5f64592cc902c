#pragma once

#include "platform/ui/BackgroundRunner.h"

#include <QPointer>
#include <QString>

class QWidget;

namespace lockwarden {

// Runs `work` on `runner` behind the small progress window of a file command: window-modal over
// `owner`, shown only when the work takes more than a moment, a moving bar until the work
// reports figures, then the share done; "Cancel" asks the work to stop and says it is
// waiting for that. The window goes just before `show` runs. `options` may add the busy state
// and the wait cursor; the progress is the window's.
template <typename Compute, typename Show>
BackgroundRunner::JobId RunBehindProgressWindow(BackgroundRunner& runner, QWidget* owner,
                                                const QString& title, const QString& label,
                                                Compute compute, Show show,
                                                BackgroundRunner::Options options = {});

namespace detail {

// The window is handed around as a QObject, watched by QPointer: it goes with its owner.
QObject* OpenProgressWindow(BackgroundRunner& runner, QWidget* owner, const QString& title,
                            const QString& label);
BackgroundRunner::ProgressShown ShowProgressIn(QObject* window);
// Called once the job has started: Cancel then acts on it.
void AttachJob(QObject* window, BackgroundRunner::JobId job);

}  // namespace detail

template <typename Compute, typename Show>
BackgroundRunner::JobId RunBehindProgressWindow(BackgroundRunner& runner, QWidget* owner,
                                                const QString& title, const QString& label,
                                                Compute compute, Show show,
                                                BackgroundRunner::Options options) {
    QObject* window = detail::OpenProgressWindow(runner, owner, title, label);
    const BackgroundRunner::JobId job = runner.Run(
        std::move(compute),
        [window = QPointer<QObject>(window), show = std::move(show)](const JobEnd& end,
                                                                    auto&&... result) {
            delete window.data();
            show(end, result...);
        },
        [&] {
            options.progress = detail::ShowProgressIn(window);
            return std::move(options);
        }());
    detail::AttachJob(window, job);
    return job;
}

}  // namespace lockwarden
