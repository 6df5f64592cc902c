#pragma once

#include "fileops/ui/FolderBatchRunner.h"
#include "platform/ui/BusyState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace lockwarden {

class MainDialog;

// The main window's wipe and folder commands: the "Wipe" button and the three folder items of
// the "&File" menu. A folder batch runs on a worker; the window's busy state keeps every
// file-touching command off until it has ended.
class FileopsController : public QObject {
    Q_OBJECT

public:
    explicit FileopsController(MainDialog& main);
    ~FileopsController() override;

private:
    void WipeFileToEncrypt();
    void EncryptFolder();
    void DecryptFolder();
    void WipeFolder();
    void RunFolderBatch(const QString& progressFormat, FolderBatchRunner::Batch batch,
                        std::function<void(const FolderBatchResult&)> finished);

    MainDialog& main_;
    std::optional<BusyState::Guard> batchBusy_;
    // Last: its end runs callbacks that release the busy state above.
    FolderBatchRunner folderBatch_;
};

}  // namespace lockwarden
