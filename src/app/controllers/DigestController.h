#pragma once

#include "platform/GenLibThread.h"
#include "platform/ui/BusyState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class QProgressDialog;

namespace lockwarden {

class MainDialog;

// The main window's two "Hash" buttons, "RNG" and "BTC Brainwallet". A file is hashed on a
// worker with a progress window that can cancel it, so a file of many gigabytes never freezes
// the main window; texts are small and are done at once.
class DigestController : public QObject {
    Q_OBJECT

public:
    explicit DigestController(MainDialog& dialog);
    ~DigestController() override;

    bool HashingFile() const { return worker_ != nullptr; }

signals:
    // A file hash ended: its report is in "Output", or it failed or was cancelled.
    void FileHashEnded();

private:
    void HashMessage();
    void HashFileToEncrypt();
    void GenerateRandomNumbers();
    void GenerateBrainwallet();

    // On the window's thread, posted by the worker.
    void ShowProgress(std::uint64_t done, std::uint64_t total);
    void FinishFileHash(bool ok, const std::string& text);

    MainDialog& dialog_;
    std::unique_ptr<GenLib::Thread> worker_;
    std::atomic<bool> cancel_{false};
    QPointer<QProgressDialog> progress_;
    int shownPermille_ = -1;
    // A file being hashed must not be wiped or replaced under the reader: the window's file
    // commands wait, and a quit cancels the hash.
    std::optional<BusyState::Guard> hashBusy_;
};

}  // namespace lockwarden
