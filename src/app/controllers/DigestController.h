#pragma once

#include "platform/ui/BackgroundRunner.h"

#include <QObject>

#include <string>

namespace lockwarden {

class MainDialog;

// The main window's two "Hash" buttons, "RNG" and "BTC Brainwallet". A file is hashed on a
// worker with a progress window that can cancel it, so a file of many gigabytes never freezes
// the main window; texts are small and are done at once.
class DigestController : public QObject {
    Q_OBJECT

public:
    explicit DigestController(MainDialog& dialog);

signals:
    // A file hash ended: its report is in "Output", or it failed or was cancelled.
    void FileHashEnded();

private:
    void HashMessage();
    void HashFileToEncrypt();
    void GenerateRandomNumbers();
    void GenerateBrainwallet();

    // On the window's thread once the worker has ended.
    void FinishFileHash(const JobEnd& end, const std::string& report);

    MainDialog& dialog_;
    // Last: a hash still running when the window goes is stopped before anything it reports
    // to.
    BackgroundRunner runner_;
};

}  // namespace lockwarden
