#include "platform/ui/WorkerDialog.h"

#include <QKeyEvent>
#include <QThread>

#include <algorithm>

namespace lockwarden {

WorkerDialog::~WorkerDialog() { WaitForRequests(); }

void WorkerDialog::WaitForRequests() {
    for (QThread* worker : workers_) worker->wait();
}

void WorkerDialog::RunRequest(std::function<void()> work, std::function<void()> finished) {
    ++running_;
    QThread* worker = QThread::create(std::move(work));
    workers_.push_back(worker);
    connect(worker, &QThread::finished, this, [this, worker, finished = std::move(finished)] {
        std::erase(workers_, worker);
        worker->wait();
        worker->deleteLater();
        --running_;
        finished();
        if (closeAsked_ && running_ == 0) {
            BeforeClose();
            QDialog::done(closeResult_);
        }
    });
    worker->start();
}

void WorkerDialog::done(int result) {
    if (running_ > 0) {
        closeAsked_ = true;
        closeResult_ = result;
        return;
    }
    BeforeClose();
    QDialog::done(result);
}

bool IsSendKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && !(key->modifiers() & Qt::ShiftModifier);
}

}  // namespace lockwarden
