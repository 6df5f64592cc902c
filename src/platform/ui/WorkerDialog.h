#pragma once

#include "platform/ui/BackgroundRunner.h"

#include <QDialog>

#include <functional>

class QEvent;

namespace lockwarden {

// A tool window whose slow requests (web service, connecting) run on its BackgroundRunner. Closing
// while one is in flight waits for it (its time-outs bound the wait) and closes afterwards.
class WorkerDialog : public QDialog {
    Q_OBJECT

public:
    explicit WorkerDialog(QWidget* parent = nullptr) : QDialog(parent) {}
    ~WorkerDialog() override;

    bool RequestsRunning() const { return runner_.Busy(); }
    void done(int result) override;

protected:
    // Runs `work` on a worker thread and `finished` on this window's thread afterwards.
    void RunRequest(std::function<void()> work, std::function<void()> finished);
    bool CloseAsked() const { return closeAsked_; }
    // Called once every request has ended, just before the window closes.
    virtual void BeforeClose() {}
    // Waits for the workers; a subclass whose workers use its members calls it first thing
    // in its own destructor.
    void WaitForRequests();

private:
    bool closeAsked_ = false;
    BackgroundRunner runner_;
};

// Enter or Return without Shift: the key that sends a chat line or adds a forum post.
bool IsSendKey(const QEvent* event);

}  // namespace lockwarden
