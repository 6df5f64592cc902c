#include "app/MainDialog.h"

#include "app/HelpMenu.h"
#include "platform/Password.h"
#include "jobs/FileJob.h"
#include "jobs/FolderBatch.h"
#include "platform/AppFolder.h"
#include "platform/Secret.h"
#include "platform/Utf8.h"
#include "platform/ui/Artwork.h"
#include "platform/ui/EditText.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/Settings.h"
#include "platform/ui/PasswordFields.h"
#include "platform/ui/RememberedChoice.h"
#include "ui_MainDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCompleter>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace lockwarden {
namespace {


// A test on a lower-cased copy only: on Linux the lower-cased path names another file.
bool NamesEncryptedFile(const QString& path) {
    return ContainsLwd(PathFromText(path));
}

// Once the quit checks agreed, the process ends at once: no worker thread is waited for.
void EndProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// A chosen or proposed name is selected, so typing replaces it at once.
void ShowSelected(QLineEdit* field, const QString& path) {
    ShowPath(field, path);
    field->selectAll();
}

// The narrow chooser buttons keep their designed width unless a larger font (a desktop scaled
// to 150 %) needs more for the caption.
void WidenToCaption(QPushButton* button) {
    const QStyle* style = button->style();
    const int needed =
        button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&')) +
        style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    button->setMaximumWidth(std::max(button->maximumWidth(), needed));
}

// The engine's one rule for the name a decryption writes to.
QString DecryptedName(const QString& encrypted) {
    return TextFromPath(DecryptedFileName(PathFromText(encrypted)));
}

}  // namespace

MainDialog::MainDialog(QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainDialog>()),
      quit_(EndProcess),
      busy_([this] {
          if (quit_) quit_();
      }) {
    ui_->setupUi(this);
    setWindowTitle(QString::fromLatin1(kProductName));
    // Every window of the program, the password manager and the message boxes included,
    // shows the program's icon.
    QApplication::setWindowIcon(WindowIcon());
    setWindowIcon(WindowIcon());
    SetUpControls();
    SetMenuIcons();
    ConnectCommands();
    AttachControllers();
    setAcceptDrops(true);

    setFixedSize(sizeHint());
    // A window of fixed size has nothing to maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

MainDialog::~MainDialog() = default;

void MainDialog::SetUpControls() {
    Ui::MainDialog& ui = *ui_;
    SetAlgorithmCaptions(false);
    ui.aesRadio->setChecked(true);
    ui.encryptRadio->setChecked(true);
    ui.encryptedFileEdit->setEnabled(false);
    ui.chooseEncryptedFileButton->setEnabled(false);

    auto* files = new QFileSystemModel(this);
    files->setRootPath(QString());
    for (QLineEdit* field : {ui.fileToEncryptEdit, ui.encryptedFileEdit}) {
        auto* completer = new QCompleter(files, field);
        field->setCompleter(completer);
    }

    QFont output(QStringLiteral("Courier"));
    output.setStyleHint(QFont::TypeWriter);
    output.setFixedPitch(true);
    output.setWeight(QFont::DemiBold);
    ui.outputEdit->setFont(output);
    // Output holds results: typing into it would make a result that no command produced.
    ui.outputEdit->setReadOnly(true);

    const QPixmap logo = LogoPixmap();
    ui.logoButton->setIcon(QIcon(logo));
    ui.logoButton->setIconSize(logo.size());
    ui.logoButton->setFixedSize(logo.size() + QSize(6, 6));

    for (QLineEdit* field : {ui.fileToEncryptEdit, ui.encryptedFileEdit, ui.privateKeyEdit,
                             ui.publicKeyEdit, ui.signFileEdit, ui.signatureEdit}) {
        field->setMaxLength(kPathFieldCharacters);
        // A file dropped anywhere on the window opens it, rather than pasting its address.
        field->setAcceptDrops(false);
    }
    for (QLineEdit* field : {ui.passwordEdit, ui.verifyEdit}) {
        field->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    }
    HidePasswordsWith(ui.hidePassCheck, {ui.passwordEdit, ui.verifyEdit},
                      setting::kHideMainPassword);
    RememberChoice(ui.sealedCheck, setting::kSealedFiles, false);
    ShowWhatApplies();
    LimitCharacters(ui.inputEdit, kTextBoxCharacters);
    LimitCharacters(ui.outputEdit, kTextBoxCharacters);
    for (QPushButton* chooser : {ui.chooseFileToEncryptButton, ui.chooseEncryptedFileButton,
                                 ui.choosePrivateKeyButton, ui.choosePublicKeyButton,
                                 ui.chooseSignFileButton, ui.chooseSignatureButton}) {
        WidenToCaption(chooser);
    }
    // The buttons whose captions follow "Encrypt"/"Decrypt" take the room of the longer one,
    // so nothing in their rows moves when the direction changes.
    for (auto [button, captions] :
         {std::pair{ui.fileJobButton, QStringList{"Encrypt file", "Decrypt file"}},
          std::pair{ui.messageButton, QStringList{"Encrypt message", "Decrypt message"}}}) {
        const QString shown = button->text();
        int widest = 0;
        for (const QString& caption : captions) {
            button->setText(caption);
            widest = std::max(widest, button->sizeHint().width());
        }
        button->setText(shown);
        button->setMinimumWidth(std::max(button->minimumWidth(), widest));
    }
    TabMovesFocus(ui.inputEdit);
    TabMovesFocus(ui.outputEdit);
    KeepBorderWhenScaled(ui.inputEdit);
    KeepBorderWhenScaled(ui.outputEdit);
    SetTabOrder();
}

// The reading order: the left column's groups from top to bottom, each field followed by its
// buttons; then the right column; then the message boxes, "Input" before "Output", and the
// bottom row ending with "Quit". The logo does nothing, so it takes no focus.
void MainDialog::SetTabOrder() {
    Ui::MainDialog& ui = *ui_;
    ui.logoButton->setFocusPolicy(Qt::NoFocus);
    QWidget* const order[] = {
        ui.fileToEncryptEdit, ui.chooseFileToEncryptButton, ui.encryptedFileEdit,
        ui.chooseEncryptedFileButton, ui.fileJobButton, ui.fileHashButton, ui.wipeButton,
        ui.wipeAfterCheck, ui.createExeCheck, ui.passwordEdit, ui.verifyEdit, ui.hidePassCheck,
        ui.privateKeyEdit, ui.choosePrivateKeyButton, ui.publicKeyEdit, ui.choosePublicKeyButton,
        ui.signFileEdit, ui.chooseSignFileButton, ui.signatureEdit, ui.chooseSignatureButton,
        ui.signButton, ui.verifySignatureButton, ui.encryptRadio, ui.decryptRadio,
        ui.rsaKeyCheck, ui.doubleSizeCheck, ui.aesRadio, ui.serpentRadio, ui.twofishRadio,
        ui.blowfishRadio, ui.tripleDesRadio, ui.sealedCheck, ui.pasteButton, ui.clearInputButton, ui.inputEdit,
        ui.copyButton, ui.clearOutputButton, ui.outputEdit, ui.messageButton, ui.textHashButton,
        ui.brainwalletButton, ui.lockwardenBrainwalletCheck, ui.rngButton, ui.quitButton,
    };
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void MainDialog::SetMenuIcons() {
    const Ui::MainDialog& ui = *ui_;
    const std::pair<QAction*, MenuGlyph> icons[] = {
        {ui.actionExit, MenuGlyph::Exit},
        {ui.actionEncryptFolder, MenuGlyph::FolderCipher},
        {ui.actionDecryptFolder, MenuGlyph::FolderCipher},
        {ui.actionWipeFolder, MenuGlyph::FolderWipe},
        {ui.actionKeys1024, MenuGlyph::Keys},
        {ui.actionKeys2048, MenuGlyph::Keys},
        {ui.actionKeys4096, MenuGlyph::Keys},
        {ui.actionKeys8192, MenuGlyph::Keys},
        {ui.actionChatServer, MenuGlyph::Chat},
        {ui.actionChatClient, MenuGlyph::Chat},
        {ui.actionForums, MenuGlyph::Forums},
        {ui.actionSettings, MenuGlyph::Settings},
        {ui.actionHideInImage, MenuGlyph::Image},
        {ui.actionExtractFromImage, MenuGlyph::Image},
        {ui.actionPasswordsManager, MenuGlyph::Passwords},
        {ui.actionManual, MenuGlyph::Manual},
    };
    for (const auto& [action, glyph] : icons) {
        action->setIcon(MenuIcon(glyph));
    }
}

void MainDialog::ConnectCommands() {
    const Ui::MainDialog& ui = *ui_;
    connect(ui.encryptRadio, &QRadioButton::clicked, this, [this] {
        ApplyLayout(true, false);
        FollowInputAfterModeChange();
    });
    connect(ui.decryptRadio, &QRadioButton::clicked, this, [this] {
        ApplyLayout(false, false);
        FollowInputAfterModeChange();
    });
    for (QRadioButton* radio : AlgorithmRadios()) {
        connect(radio, &QRadioButton::clicked, this, &MainDialog::AlgorithmClicked);
    }
    connect(ui.doubleSizeCheck, &QCheckBox::clicked, this, &MainDialog::SetAlgorithmCaptions);
    connect(ui.sealedCheck, &QCheckBox::toggled, this, &MainDialog::ShowWhatApplies);
    connect(ui.createExeCheck, &QCheckBox::clicked, this, &MainDialog::ProposeOutputName);
    connect(ui.createExeCheck, &QCheckBox::toggled, this, &MainDialog::ShowSelfDecryptingKey);
    connect(ui.fileToEncryptEdit, &QLineEdit::editingFinished, this, [this] {
        if (ui_->encryptRadio->isChecked()) AdoptTypedPath();
    });
    connect(ui.encryptedFileEdit, &QLineEdit::editingFinished, this, [this] {
        if (ui_->decryptRadio->isChecked()) AdoptTypedPath();
    });
    // Whatever puts a path into the input field (typing, a drop, a chooser, the command line)
    // makes it no name the user gave for an output: once the direction turns, it follows.
    connect(ui.fileToEncryptEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (ui_->encryptRadio->isChecked()) followsPlain_ = text;
    });
    connect(ui.encryptedFileEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (ui_->decryptRadio->isChecked()) followsEncrypted_ = text;
    });
    connect(ui.chooseFileToEncryptButton, &QPushButton::clicked, this,
            &MainDialog::ChooseFileToEncrypt);
    connect(ui.chooseEncryptedFileButton, &QPushButton::clicked, this,
            &MainDialog::ChooseEncryptedFile);
    ConnectKeyChoosers();

    connect(ui.clearInputButton, &QPushButton::clicked, ui.inputEdit, &QPlainTextEdit::clear);
    connect(ui.clearOutputButton, &QPushButton::clicked, ui.outputEdit, &QPlainTextEdit::clear);
    connect(ui.pasteButton, &QPushButton::clicked, this, &MainDialog::PasteInput);
    connect(ui.copyButton, &QPushButton::clicked, this, &MainDialog::CopyOutput);
    connect(ui.quitButton, &QPushButton::clicked, this, &MainDialog::Quit);

    // The keys every Linux desktop program answers to.
    ui.actionExit->setShortcut(QKeySequence::Quit);
    ui.actionManual->setShortcut(QKeySequence::HelpContents);
    connect(ui.actionExit, &QAction::triggered, this, &MainDialog::Quit);
    connect(ui.actionAbout, &QAction::triggered, this, &MainDialog::ShowAbout);
    connect(ui.actionManual, &QAction::triggered, this, &MainDialog::OpenManual);
}

std::array<QRadioButton*, kCipherAlgorithmCount> MainDialog::AlgorithmRadios() const {
    return {ui_->aesRadio, ui_->serpentRadio, ui_->twofishRadio, ui_->blowfishRadio,
            ui_->tripleDesRadio};
}

CipherAlgorithm MainDialog::SelectedAlgorithm() const {
    const auto radios = AlgorithmRadios();
    for (int i = 0; i < kCipherAlgorithmCount; ++i) {
        if (radios[static_cast<std::size_t>(i)]->isChecked()) {
            return *CipherAlgorithmFromIndex(i);
        }
    }
    return CipherAlgorithm::AES;
}

bool MainDialog::DoubleSize() const { return ui_->doubleSizeCheck->isChecked(); }

bool MainDialog::SealingApplies() const {
    return ui_->sealedCheck->isEnabled() && ui_->sealedCheck->isChecked();
}

void MainDialog::SetCaptions(bool encrypt) {
    ui_->fileJobButton->setText(encrypt ? QStringLiteral("Encrypt file")
                                        : QStringLiteral("Decrypt file"));
    ui_->messageButton->setText(encrypt ? QStringLiteral("Encrypt message")
                                        : QStringLiteral("Decrypt message"));
}

// The enabled state of the file controls for encrypting or decrypting. The layout radios give
// each file field to one direction only; a file put in by a chooser, the command line or a
// drop leaves both fields open, so the other name can still be edited.
void MainDialog::ApplyLayout(bool encrypt, bool bothFileFields) {
    Ui::MainDialog& ui = *ui_;
    ui.verifyEdit->setEnabled(encrypt);
    ui.wipeAfterCheck->setEnabled(encrypt);
    ui.wipeAfterCheck->setChecked(false);
    // Decrypting needs no choice for sealed files, and the algorithm for every other one.
    ui.sealedCheck->setEnabled(encrypt);
    ShowWhatApplies();
    ui.createExeCheck->setEnabled(encrypt && (ui.aesRadio->isChecked() || SealingApplies()));
    ui.fileToEncryptEdit->setEnabled(encrypt || bothFileFields);
    ui.chooseFileToEncryptButton->setEnabled(encrypt || bothFileFields);
    ui.encryptedFileEdit->setEnabled(!encrypt || bothFileFields);
    ui.chooseEncryptedFileButton->setEnabled(!encrypt || bothFileFields);
    busy_.SetEnabled(ui.fileHashButton, encrypt);
    busy_.SetEnabled(ui.wipeButton, encrypt);
    SetCaptions(encrypt);
}

void MainDialog::AlgorithmClicked() {
    // The self-decrypting program opens AES and sealed files only.
    ui_->createExeCheck->setEnabled(
        (ui_->aesRadio->isChecked() && ui_->encryptRadio->isChecked()) || SealingApplies());
    ShowSelfDecryptingKey();
}

void MainDialog::ShowSelfDecryptingKey() {
    Ui::MainDialog& ui = *ui_;
    const bool sealing = SealingApplies();
    const bool program =
        !sealing && ui.createExeCheck->isEnabled() && ui.createExeCheck->isChecked();
    if (program && !doubleSizeBeforeProgram_) {
        doubleSizeBeforeProgram_ = ui.doubleSizeCheck->isChecked();
        ui.aesRadio->setChecked(true);
        ui.doubleSizeCheck->setChecked(true);
        SetAlgorithmCaptions(true);
    } else if (!program && doubleSizeBeforeProgram_) {
        ui.doubleSizeCheck->setChecked(*doubleSizeBeforeProgram_);
        SetAlgorithmCaptions(*doubleSizeBeforeProgram_);
        doubleSizeBeforeProgram_.reset();
    }
    for (QRadioButton* radio : AlgorithmRadios()) {
        radio->setEnabled(!sealing && !program);
    }
    ui.doubleSizeCheck->setEnabled(!sealing && !program);
}

// Shown off, not hidden: the user sees what a decryption, or an encryption once sealing is
// unchecked, would use.
void MainDialog::ShowWhatApplies() {
    const bool sealing = SealingApplies();
    for (QRadioButton* radio : AlgorithmRadios()) {
        radio->setEnabled(!sealing);
    }
    ui_->doubleSizeCheck->setEnabled(!sealing);
    // Ends with ShowSelfDecryptingKey, which has the last word on these controls.
    AlgorithmClicked();
}

void MainDialog::SetAlgorithmCaptions(bool doubleSize) {
    for (int i = 0; i < kCipherAlgorithmCount; ++i) {
        AlgorithmRadios()[static_cast<std::size_t>(i)]->setText(QString::fromStdString(
            RadioCaption(*CipherAlgorithmFromIndex(i), doubleSize)));
    }
}

bool MainDialog::ProposeOutputName() {
    QString name = ui_->fileToEncryptEdit->text();
    if (name.isEmpty()) {
        return false;
    }
    name += ui_->createExeCheck->isChecked() ? QStringLiteral(" (Lockwarden).run")
                                             : QStringLiteral(".lwd");
    ShowSelected(ui_->encryptedFileEdit, name);
    followsEncrypted_ = ui_->encryptedFileEdit->text();
    return true;
}

void MainDialog::AdoptTypedPath() {
    Ui::MainDialog& ui = *ui_;
    const bool encrypt = ui.encryptRadio->isChecked();
    if (!encrypt && !ui.decryptRadio->isChecked()) {
        return;
    }
    QLineEdit* input = encrypt ? ui.fileToEncryptEdit : ui.encryptedFileEdit;
    QLineEdit* output = encrypt ? ui.encryptedFileEdit : ui.fileToEncryptEdit;
    if (input->text().isEmpty()) {
        return;
    }
    const QString& follows = encrypt ? followsEncrypted_ : followsPlain_;
    if (output->text().isEmpty() || output->text() == follows) {
        if (encrypt) {
            ProposeOutputName();
        } else {
            ProposePlainName(input->text());
        }
    }
    // Not the whole layout: it would uncheck "Wipe file after process" under a job about to
    // start.
    output->setEnabled(true);
    (encrypt ? ui.chooseEncryptedFileButton : ui.chooseFileToEncryptButton)->setEnabled(true);
}

void MainDialog::FollowInputAfterModeChange() {
    // The field that has just become the output held the input until now: no name the user
    // gave for a result, so it follows the new direction's input like a proposal.
    if (ui_->encryptRadio->isChecked()) {
        followsEncrypted_ = ui_->encryptedFileEdit->text();
    } else {
        followsPlain_ = ui_->fileToEncryptEdit->text();
    }
    AdoptTypedPath();
}

void MainDialog::ProposePlainName(const QString& encrypted) {
    ShowSelected(ui_->fileToEncryptEdit, DecryptedName(encrypted));
    followsPlain_ = ui_->fileToEncryptEdit->text();
}

void MainDialog::SetFileToEncrypt(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    Ui::MainDialog& ui = *ui_;
    ShowSelected(ui.fileToEncryptEdit, path);
    // "File to encrypt" is enabled too: a file dropped while the decrypt layout is shown must
    // not sit in a field the user cannot edit. The layout comes first so that the focus can go
    // to a field that was disabled.
    ApplyLayout(true, true);
    if (ui.encryptRadio->isChecked()) {
        AdoptTypedPath();
        ui.passwordEdit->setFocus();
    } else {
        ui.fileToEncryptEdit->setFocus();
    }
}

void MainDialog::SetFileToDecrypt(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    Ui::MainDialog& ui = *ui_;
    ShowSelected(ui.encryptedFileEdit, path);
    ApplyLayout(false, true);
    if (ui.decryptRadio->isChecked()) {
        AdoptTypedPath();
        ui.passwordEdit->setFocus();
    } else {
        ui.encryptedFileEdit->setFocus();
    }
}

void MainDialog::ChooseEncryptedFile() {
    Ui::MainDialog& ui = *ui_;
    ChooserRequest request{ChooserMode::Open, QStringLiteral("Select file to Decrypt"),
                           {{QStringLiteral("Encrypted files (*.lwd)"), QStringLiteral("*.lwd")}},
                           QString(), ui.encryptedFileEdit->text()};
    if (!ui.decryptRadio->isChecked()) {
        request.mode = ChooserMode::Save;
        if (request.proposedName.isEmpty()) {
            const QString plain = ui.fileToEncryptEdit->text();
            request.proposedName = plain.isEmpty() ? QStringLiteral("*.lwd")
                                                   : plain + QStringLiteral(".lwd");
        }
    }
    const auto chosen = ChooseFile(this, request);
    if (!chosen) {
        return;
    }
    if (request.mode == ChooserMode::Save) {
        // While encrypting, this chooser names where the result goes: the user's own name,
        // which leaves the file to encrypt and the direction as they are.
        ShowSelected(ui.encryptedFileEdit, *chosen);
    } else {
        SetFileToDecrypt(*chosen);
    }
}

void MainDialog::ChooseFileToEncrypt() {
    Ui::MainDialog& ui = *ui_;
    ChooserRequest request{ChooserMode::Open, QStringLiteral("Select file to Encrypt"),
                           {{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}},
                           QString(), ui.fileToEncryptEdit->text()};
    if (!ui.encryptRadio->isChecked()) {
        request.mode = ChooserMode::Save;
        const QString encrypted = ui.encryptedFileEdit->text();
        if (request.proposedName.isEmpty() && !encrypted.isEmpty()) {
            request.proposedName = DecryptedName(encrypted);
        }
    }
    const auto chosen = ChooseFile(this, request);
    if (!chosen) {
        return;
    }
    if (request.mode == ChooserMode::Save) {
        // While decrypting, this chooser names the decrypted file: the user's own name.
        ShowSelected(ui.fileToEncryptEdit, *chosen);
    } else {
        SetFileToEncrypt(*chosen);
    }
}

void MainDialog::ConnectKeyChoosers() {
    const Ui::MainDialog& ui = *ui_;
    struct KeyChooser {
        QPushButton* button;
        QLineEdit* field;
        const char* folder;  // below AppFolder; none for the file to sign
        const char* title;
        const char* description;
        const char* pattern;
    };
    const KeyChooser choosers[] = {
        {ui.choosePrivateKeyButton, ui.privateKeyEdit, "RSA_keys", "Select RSA Private Key",
         "Private Keys", "*.kpriv"},
        {ui.choosePublicKeyButton, ui.publicKeyEdit, "RSA_keys", "Select RSA Public Key",
         "Public Keys", "*.kpub"},
        {ui.chooseSignFileButton, ui.signFileEdit, nullptr, "Select file to Sign",
         "All Files (*.*)", "*.*"},
        {ui.chooseSignatureButton, ui.signatureEdit, "RSA_signatures", "Select RSA Signature file",
         "Signatures", "*.sig"},
    };
    for (const KeyChooser& chooser : choosers) {
        connect(chooser.button, &QPushButton::clicked, this, [this, chooser] {
            const ChooserRequest request{
                ChooserMode::Open, QString::fromLatin1(chooser.title),
                {{QString::fromLatin1(chooser.description), QString::fromLatin1(chooser.pattern)}},
                chooser.folder != nullptr ? TextFromPath(AppFolder() / chooser.folder) : QString(),
                chooser.field->text()};
            if (const auto chosen = ChooseFile(this, request)) {
                ShowSelected(chooser.field, *chosen);
            }
        });
    }
}

bool MainDialog::OpenFromCommandLine(const QString& tail) {
    if (tail.isEmpty()) {
        ui_->encryptRadio->setChecked(true);
        ui_->aesRadio->setChecked(true);
        return true;
    }
    // A quoted path ends with its closing quote; whatever stands between is the path, spaces
    // and all.
    const QString path = tail.startsWith(u'"') ? tail.mid(1, tail.size() - 2) : tail;
    std::error_code error;
    if (!std::filesystem::exists(PathFromText(path), error)) {
        MessageBox::Error(this, QStringLiteral("Error"),
                          QStringLiteral("Command line error - %1 doesn't exists").arg(path));
        return false;
    }
    OpenPath(path);
    return true;
}

void MainDialog::OpenPath(const QString& path) {
    if (NamesEncryptedFile(path)) {
        ui_->decryptRadio->setChecked(true);
        SetFileToDecrypt(path);
    } else {
        ui_->encryptRadio->setChecked(true);
        SetFileToEncrypt(path);
    }
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && data->urls().constFirst().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void MainDialog::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) {
        return;
    }
    OpenPath(urls.constFirst().toLocalFile());
    event->acceptProposedAction();
}

void MainDialog::PasteInput() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasText()) {
        MessageBox::Error(this, QStringLiteral("Clipboard error"),
                          QStringLiteral("No text in Clipboard"));
        return;
    }
    // Not ShowCrLf: pasted text obeys the box's typing limit, so what the box shows is all
    // that a feature will read.
    ui_->inputEdit->setPlainText(TextForDisplay(data->text()));
}

void MainDialog::CopyOutput() {
    const QString text = ui_->outputEdit->toPlainText();
    if (text.isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
}

void MainDialog::ShowAbout() {
    const auto installed = InstallManual(AppFolder());
    const QString about =
        AboutText(installed ? *installed : AppFolder() / "Documentation" / "Lockwarden_manual.txt");
    ShowCrLf(ui_->outputEdit, AboutHeader(about));
    MessageBox::Information(this, QStringLiteral("About"), about);
}

// A desktop without a program for text files or a browser must not leave the menu item doing
// nothing: the user learns where the manual or the site is and can open it another way.
void MainDialog::OpenManual() {
    const auto manual = InstallManual(AppFolder());
    if (manual && QDesktopServices::openUrl(QUrl::fromLocalFile(TextFromPath(*manual)))) {
        return;
    }
    const QString where = TextFromPath(manual ? *manual
                                              : AppFolder() / "Documentation" /
                                                    "Lockwarden_manual.txt");
    MessageBox::Error(this, QStringLiteral("Instruction Manual"),
                      manual ? QStringLiteral("No program could open the manual.\r\nIt is in %1")
                                   .arg(where)
                             : QStringLiteral("The manual could not be written to %1").arg(where));
}

void MainDialog::Quit() {
    for (const auto& mayQuit : quitChecks_) {
        if (!mayQuit()) return;
    }
    // Work on files first finishes the file in hand: a half-wiped file or a stray temporary
    // must not be what the quit leaves behind.
    busy_.RequestQuit();
}

void MainDialog::closeEvent(QCloseEvent* event) {
    Quit();
    event->ignore();
}

bool MainDialog::AcceptPassword(bool compareVerify, WipedString& password) {
    return lockwarden::AcceptPassword(this, ui_->passwordEdit,
                                      compareVerify ? ui_->verifyEdit : nullptr, {}, password);
}

}  // namespace lockwarden
