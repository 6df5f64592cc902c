#include "app/MainDialog.h"

#include "fileops/SecureWipe.h"
#include "platform/ui/EditText.h"
#include "platform/ui/MessageBox.h"
#include "ui_MainDialog.h"

#include <QApplication>
#include <QCoreApplication>

#include <system_error>

namespace lockwarden {
namespace {

// The busy flag and the wait cursor for as long as a wipe runs, whichever way it ends.
class WipeInProgress {
public:
    explicit WipeInProgress(bool& busy) : busy_(busy) {
        busy_ = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WipeInProgress() {
        QApplication::restoreOverrideCursor();
        busy_ = false;
    }
    WipeInProgress(const WipeInProgress&) = delete;
    WipeInProgress& operator=(const WipeInProgress&) = delete;

private:
    bool& busy_;
};

}  // namespace

// The "Wipe" button: overwrites and deletes the file named in "File to encrypt".
void MainDialog::WipeFileToEncrypt() {
    // The wipe turns the event loop between blocks, so a second click can arrive meanwhile.
    if (wiping_) {
        return;
    }
    const QString path = ui_->fileToEncryptEdit->text();
    const std::filesystem::path file = PathFromText(path);
    std::error_code error;
    // Only a file: a folder named here would otherwise be removed when empty.
    if (path.isEmpty() || !std::filesystem::is_regular_file(file, error)) {
        MessageBox::Warning(this, QStringLiteral("File not found"),
                            QStringLiteral("File to wipe not found.\r\n\r\nPlease select file to "
                                           "wipe in 'File to encrypt' field."));
        return;
    }
    if (!MessageBox::Ask(this, QStringLiteral("File wipe"),
                         QStringLiteral("Are you sure you want to wipe %1 ?").arg(path))) {
        return;
    }
    if (WipeResponsively(file)) {
        MessageBox::Information(this, QStringLiteral("Wipe success"),
                                QStringLiteral("File wiped successfully."));
    } else {
        MessageBox::Error(this, QStringLiteral("Wipe failed"), QStringLiteral("File wipe failed."));
    }
}

// The wipe of the "Wipe" button and of "Wipe file after process". A large file takes a while,
// so the window keeps answering between blocks.
bool MainDialog::WipeResponsively(const std::filesystem::path& file) {
    const WipeInProgress busy(wiping_);
    return WipeFile(file, [](std::uint64_t, std::uint64_t) { QCoreApplication::processEvents(); });
}

}  // namespace lockwarden
