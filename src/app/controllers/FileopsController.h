#pragma once

#include "jobs/FolderBatch.h"
#include "platform/ui/BackgroundRunner.h"

#include <QObject>
#include <QString>

#include <functional>

namespace lockwarden {

class MainDialog;

// The main window's wipe and folder commands: the "Wipe" button and the three folder items of
// the "&File" menu. A folder batch runs on a worker; the window's busy state keeps every
// file-touching command off until it has ended. The wipe runs on a worker too.
class FileopsController : public QObject {
    Q_OBJECT

public:
    explicit FileopsController(MainDialog& main);

private:
    void WipeFileToEncrypt();
    void EncryptFolder();
    void DecryptFolder();
    void WipeFolder();
    // What a batch gets on its worker: the file counter, a stop check for the steps between
    // files, and the notice of a sealed file's key derivation.
    struct BatchSteps {
        BatchProgress progress;
        ProgressCallback checkpoint;
        KeyDerivationNotice keyDerivation;
    };
    using Batch = std::function<FolderBatchResult(const BatchSteps& steps)>;
    // Runs `batch` on a worker, "Output" showing which file it is on, or that a key is being
    // derived; `finished` gets the result on the window's thread unless a quit stopped it.
    void RunFolderBatch(const QString& progressFormat, Batch batch,
                        std::function<void(const FolderBatchResult&)> finished);

    MainDialog& main_;
    // Last: its jobs end before what they report to goes.
    BackgroundRunner runner_;
};

}  // namespace lockwarden
