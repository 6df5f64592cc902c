#include "platform/ui/WorkerDialog.h"

#include <QKeyEvent>
#include <cstdio>
#include <exception>
#include <utility>

namespace lockwarden {

WorkerDialog::~WorkerDialog() { WaitForRequests(); }

void WorkerDialog::WaitForRequests() { runner_.StopAndWait(); }

void WorkerDialog::RunRequest(std::function<void()> work, std::function<void()> finished) {
    runner_.Start([work = std::move(work)](const JobContext&) { work(); },
                  [finished = std::move(finished)](const JobEnd& end) {
                      if (end.error) {
                          // The requests report their own failures; this is what they did not
                          // foresee (no memory), on the terminal rather than lost.
                          try {
                              std::rethrow_exception(end.error);
                          } catch (const std::exception& e) {
                              std::fprintf(stderr, "lockwarden: a request failed: %s\n", e.what());
                          } catch (...) {
                          }
                      }
                      finished();
                  });
}

void WorkerDialog::done(int result) {
    // A request in flight is waited for (its time-outs bound the wait); the window closes
    // once every one has ended.
    if (std::exchange(closeAsked_, true)) return;
    runner_.WhenIdle([this, result] {
        BeforeClose();
        closeAsked_ = false;
        QDialog::done(result);
    });
}

bool IsSendKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && !(key->modifiers() & Qt::ShiftModifier);
}

}  // namespace lockwarden
