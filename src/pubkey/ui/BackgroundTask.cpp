/*
 * Runs blocking work on a GenLib thread while a nested QEventLoop keeps this thread's windows
 * turning, and returns only after the worker is joined. The dialog, stop flag, loop and result
 * live in this stack frame and are captured by reference by the worker and the posted calls; they
 * outlive those uses because the function does not return before Join. Cancel only sets the shared
 * flag, which the work sees directly or through the progress callback.
 */
#include "pubkey/ui/BackgroundTask.h"

#include "platform/GenLibThread.h"
#include "platform/ui/PostToWindow.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

namespace lockwarden {
namespace {

// Short work ends before the window would only flash.
constexpr int kShowAfterMilliseconds = 400;

}  // namespace

BackgroundTaskResult RunInBackground(QWidget* owner, const QString& title, const QString& label,
                                     const BackgroundWork& work) {
    std::atomic<bool> stop{false};
    // A range of 0..0 makes a busy bar until the first report with a known total switches it to
    // 0..100.
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, 0, owner);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.reset();  // a progress dialog otherwise shows itself on its own schedule
    dialog.hide();
    // The button is removed after the first press so it cannot be pressed twice; the dialog stays
    // up until the work notices the flag and ends.
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&dialog, &stop] {
        stop = true;
        dialog.setLabelText(QStringLiteral("Cancelling, please wait ..."));
        dialog.setCancelButton(nullptr);
    });

    QEventLoop loop;
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &dialog, [&dialog] { dialog.show(); });
    // If the loop is still running after 400 ms the dialog appears; shorter work never shows it.
    showLater.start(kShowAfterMilliseconds);

    BackgroundTaskResult result;
    const ProgressCallback progress = StoppableProgress(
        stop, [&dialog](std::uint64_t done, std::uint64_t total) {
            // Without a known total the bar stays busy. Example: done 3 of 8 gives 300 / 8 = 37
            // percent.
            if (total == 0) return;
            const int percent = static_cast<int>(done * 100 / total);
            PostToWindow(&dialog, [&dialog, percent] {
                dialog.setRange(0, 100);
                dialog.setValue(percent);
            });
        });
    GenLib::Thread worker;
    worker.Start([&] {
        try {
            work(stop, progress);
        } catch (const OperationCancelled&) {
            result.cancelled = true;
        } catch (...) {
            result.error = std::current_exception();
        }
        // Quit is posted only after `result` is written, so the caller reads it once the worker
        // has finished with it.
        PostToWindow(&loop, [&loop] { loop.quit(); });
    });
    loop.exec();
    worker.Join();
    return result;
}

}  // namespace lockwarden
