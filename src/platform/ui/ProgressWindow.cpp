#include "platform/ui/ProgressWindow.h"

#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>

namespace lockwarden::detail {
namespace {

// Short work ends before the window would only flash.
constexpr int kShowAfterMilliseconds = 400;
constexpr int kSteps = 1000;

}  // namespace

class ProgressWindow : public QProgressDialog {
public:
    ProgressWindow(BackgroundRunner& runner, QWidget* owner, const QString& title,
                   const QString& label)
        : QProgressDialog(label, QStringLiteral("Cancel"), 0, 0, owner), runner_(&runner) {
        setWindowTitle(title);
        setWindowModality(Qt::WindowModal);
        setAutoClose(false);
        setAutoReset(false);
        setMinimumDuration(0);
        // The bar is moved directly: QProgressDialog::setValue() of a shown modal dialog runs
        // the event loop, where the job's end may close and delete this window under it.
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 0);
        setBar(bar_);
        reset();  // a progress dialog otherwise shows itself on its own schedule
        hide();
        connect(this, &QProgressDialog::canceled, this, [this] {
            if (runner_) runner_->Cancel(job_);
            setLabelText(QStringLiteral("Cancelling, please wait ..."));
            setCancelButton(nullptr);
        });
        QTimer::singleShot(kShowAfterMilliseconds, this, [this] { show(); });
    }

    void Attach(BackgroundRunner::JobId job) { job_ = job; }

    void Show(std::uint64_t done, std::uint64_t total) {
        if (total == 0) return;  // the bar keeps moving
        bar_->setRange(0, kSteps);
        bar_->setValue(static_cast<int>(std::min(done, total) * kSteps / total));
    }

private:
    QPointer<BackgroundRunner> runner_;
    BackgroundRunner::JobId job_ = 0;
    QProgressBar* bar_ = nullptr;  // owned by the dialog
};

QObject* OpenProgressWindow(BackgroundRunner& runner, QWidget* owner, const QString& title,
                            const QString& label) {
    return new ProgressWindow(runner, owner, title, label);
}

BackgroundRunner::ProgressShown ShowProgressIn(QObject* window) {
    return [window = QPointer<QObject>(window)](std::uint64_t done, std::uint64_t total) {
        if (window) static_cast<ProgressWindow*>(window.data())->Show(done, total);
    };
}

void AttachJob(QObject* window, BackgroundRunner::JobId job) {
    static_cast<ProgressWindow*>(window)->Attach(job);
}

}  // namespace lockwarden::detail
