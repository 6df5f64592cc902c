// The main window's start-up state and its small handlers.

#include "GuiTestSupport.h"

#include "app/HelpMenu.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

namespace lockwarden::test {
namespace {

// Captions with Double size off, in the order AlgorithmCaptions reads the radios.
const QStringList kNormalCaptions = {"AES (128 bits)", "Serpent (128 bits)", "TwoFish (128 bits)",
                                     "BlowFish (224 bits)", "Triple DES (112 bits)"};

QStringList AlgorithmCaptions(const Ui::MainDialog& ui) {
    return {ui.aesRadio->text(), ui.serpentRadio->text(), ui.twofishRadio->text(),
            ui.blowfishRadio->text(), ui.tripleDesRadio->text()};
}

// The state of a window built by the fixture with no command line and no user action.
TEST_F(MainDialogTest, StartsInTheEncryptLayoutWithAesAndTheDesignedLimits) {
    EXPECT_EQ(dialog.windowTitle(), "Lockwarden v3.0a");
    EXPECT_TRUE(ui.encryptRadio->isChecked());
    EXPECT_TRUE(ui.aesRadio->isChecked());
    EXPECT_FALSE(ui.encryptedFileEdit->isEnabled());
    EXPECT_FALSE(ui.chooseEncryptedFileButton->isEnabled());
    EXPECT_TRUE(ui.fileToEncryptEdit->isEnabled());
    EXPECT_TRUE(ui.createExeCheck->isEnabled());
    EXPECT_TRUE(ui.hidePassCheck->isChecked());
    EXPECT_EQ(ui.passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui.fileJobButton->text(), "Encrypt file");
    EXPECT_EQ(ui.messageButton->text(), "Encrypt message");
    EXPECT_EQ(AlgorithmCaptions(ui), kNormalCaptions);
    EXPECT_EQ(ui.messageGroup->title(), "Message && Bitcoin");
    for (QLineEdit* field : {ui.fileToEncryptEdit, ui.encryptedFileEdit, ui.privateKeyEdit,
                             ui.publicKeyEdit, ui.signFileEdit, ui.signatureEdit}) {
        // Every path field shares the same typing limit of 259 characters.
        EXPECT_EQ(field->maxLength(), 259) << field->objectName().toStdString();
    }
    EXPECT_EQ(ui.passwordEdit->maxLength(), 56);
    EXPECT_EQ(ui.verifyEdit->maxLength(), 56);
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // Output is shown in a fixed-pitch font.
    EXPECT_TRUE(QFontInfo(ui.outputEdit->font()).fixedPitch());
    EXPECT_FALSE(ui.logoButton->icon().isNull());
    // The file field offers path completion.
    EXPECT_NE(ui.fileToEncryptEdit->completer(), nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(MainDialogTest, MenusHoldTheDesignedItemsWithIconsWhereDesigned) {
    // One menu entry: its caption and whether it must carry an icon.
    struct Item {
        const char* text;
        bool icon;
    };
    const std::vector<std::pair<QString, std::vector<Item>>> expected = {
        {"&File", {{"Encrypt folder contents", true}, {"Decrypt folder contents", true},
                   {"Wipe folder contents", true}, {"&Exit", true}}},
        {"&Generate RSA keys", {{"Keys &1024 bits", true}, {"Keys &2048 bits", true},
                                {"Keys &4096 bits", true}, {"Keys &8192 bits", true}}},
        {"&Tools", {{"&Hide a file inside an image", true},
                    {"&Extract hidden file from an image", true},
                    {"&Create Secure Chat (Server)", true},
                    {"&Connect to Secure Chat (Client)", true}, {"&Private Forums", true},
                    {"&Passwords Manager", true}}},
        {"&Options", {{"&Settings", true}}},
        {"&Help", {{"Instruction Manual", true}, {"About Lockwarden", false}}},
    };
    // Top-level menus of the menu bar, in order; their count must match the table before the loop
    // indexes it.
    const QList<QAction*> menus = dialog.menuBar()->actions();
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t m = 0; m < expected.size(); ++m) {
        QMenu* menu = menus[static_cast<qsizetype>(m)]->menu();
        EXPECT_EQ(menu->title(), expected[m].first);
        std::vector<QAction*> items;
        // Separators are skipped, so only real items are compared.
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) items.push_back(action);
        }
        ASSERT_EQ(items.size(), expected[m].second.size()) << menu->title().toStdString();
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->text(), expected[m].second[i].text);
            // About Lockwarden is the only item expected without an icon.
            EXPECT_EQ(!items[i]->icon().isNull(), expected[m].second[i].icon)
                << items[i]->text().toStdString();
        }
    }
}

TEST_F(MainDialogTest, CommandLineOpensTheNamedFileKeepingItsCase) {
    std::filesystem::create_directories(folder / "x.lwd");
    const QString report = MakeFile("Report.LWD");
    const QString inLwdFolder = MakeFile("x.lwd/a.txt");
    const QString withSpaces = MakeFile("my notes.txt");
    struct Case {
        QString tail;
        bool decrypt;
        QString encryptedFile;
        QString fileToEncrypt;
    };
    // Three cases. A quoted name ending in upper-case .LWD opens to decrypt and loses those four
    // characters, keeping its case. A file inside a folder named x.lwd opens to decrypt and gets
    // .decrypted appended. An unquoted name with a space opens to encrypt with .lwd appended.
    const Case cases[] = {
        {'"' + report + '"', true, report, report.chopped(4)},
        {inLwdFolder, true, inLwdFolder, inLwdFolder + ".decrypted"},
        {withSpaces, false, withSpaces + ".lwd", withSpaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.toStdString());
        // A fresh window for each case, so no state carries from one case into the next.
        MainDialog window;
        EXPECT_TRUE(window.OpenFromCommandLine(c.tail));
        const Ui::MainDialog& controls = window.Controls();
        EXPECT_EQ(controls.decryptRadio->isChecked(), c.decrypt);
        EXPECT_EQ(controls.encryptRadio->isChecked(), !c.decrypt);
        EXPECT_EQ(controls.encryptedFileEdit->text(), c.encryptedFile);
        EXPECT_EQ(controls.fileToEncryptEdit->text(), c.fileToEncrypt);
        EXPECT_EQ(controls.fileJobButton->text(), c.decrypt ? "Decrypt file" : "Encrypt file");
        // Verify is enabled only when encrypting.
        EXPECT_EQ(controls.verifyEdit->isEnabled(), !c.decrypt);
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(MainDialogTest, CommandLineWithAMissingPathSaysSoAndKeepsTheDefaults) {
    const QString missing = PathOf("missing file.txt");
    // A missing file is refused with an error box naming the path, and the window keeps its
    // start-up choices.
    EXPECT_FALSE(dialog.OpenFromCommandLine('"' + missing + '"'));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0],
              (ShownMessage{"Error", "Command line error - " + missing + " doesn't exists",
                            MessageIcon::Error}));
    EXPECT_TRUE(ui.encryptRadio->isChecked());
    EXPECT_TRUE(ui.aesRadio->isChecked());
    EXPECT_TRUE(ui.fileToEncryptEdit->text().isEmpty());
}

TEST_F(MainDialogTest, EncryptedFileChooserInTheDecryptLayoutFillsTheDecryptedName) {
    // In the decrypt layout, the plain-name field and Wipe start disabled until an encrypted file
    // is chosen.
    ui.decryptRadio->click();
    EXPECT_FALSE(ui.fileToEncryptEdit->isEnabled());
    EXPECT_FALSE(ui.wipeButton->isEnabled());

    // The chooser answers letter.txt.lwd; taking off .lwd gives letter.txt as the decrypted name.
    chooser.answers.push_back(PathOf("letter.txt.lwd"));
    ui.chooseEncryptedFileButton->click();

    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0],
              (ChooserRequest{ChooserMode::Open, "Select file to Decrypt",
                              {{"Encrypted files (*.lwd)", "*.lwd"}}, QString(), QString()}));
    EXPECT_TRUE(ui.fileToEncryptEdit->isEnabled());
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("letter.txt"));
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("letter.txt.lwd"));
    EXPECT_EQ(ui.fileJobButton->text(), "Decrypt file");
}

TEST_F(MainDialogTest, FileChoosersAskWithTheDesignedRequests) {
    // Key and signature choosers start in these folders under the application folder.
    const QString keys = TextFromPath(folder.path() / "RSA_keys");
    const QString signatures = TextFromPath(folder.path() / "RSA_signatures");
    struct Case {
        QPushButton* button;
        QLineEdit* field;
        ChooserRequest request;
    };
    // A name already in the signature field is proposed again by its chooser.
    ui.signatureEdit->setText("old.sig");
    const Case cases[] = {
        {ui.chooseFileToEncryptButton, ui.fileToEncryptEdit,
         {ChooserMode::Open, "Select file to Encrypt", {{"All Files (*.*)", "*.*"}}, {}, {}}},
        {ui.choosePrivateKeyButton, ui.privateKeyEdit,
         {ChooserMode::Open, "Select RSA Private Key", {{"Private Keys", "*.kpriv"}}, keys, {}}},
        {ui.choosePublicKeyButton, ui.publicKeyEdit,
         {ChooserMode::Open, "Select RSA Public Key", {{"Public Keys", "*.kpub"}}, keys, {}}},
        {ui.chooseSignFileButton, ui.signFileEdit,
         {ChooserMode::Open, "Select file to Sign", {{"All Files (*.*)", "*.*"}}, {}, {}}},
        {ui.chooseSignatureButton, ui.signatureEdit,
         {ChooserMode::Open, "Select RSA Signature file", {{"Signatures", "*.sig"}}, signatures,
          "old.sig"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.title.toStdString());
        chooser.requests.clear();
        // Each button is clicked twice: the first call is cancelled and the second returns chosen.
        chooser.answers = {std::nullopt, PathOf("chosen")};
        const QString before = c.field->text();
        c.button->click();
        EXPECT_EQ(c.field->text(), before);  // cancelled: nothing changes
        c.button->click();
        ASSERT_EQ(chooser.requests.size(), 2u);
        EXPECT_EQ(chooser.requests[1], c.request);
        EXPECT_EQ(c.field->text(), PathOf("chosen"));
    }
    // The first case chose the file to encrypt, so the encrypted name follows it with .lwd
    // appended; the later choosers leave that field alone.
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("chosen") + ".lwd");
}

// The output is derived again whenever the input or the direction changes, unless it holds a
// name the user gave for it: after a decryption, switching to Encrypt and typing a new input
// used to leave the decrypted file's encrypted name as the output.
TEST_F(MainDialogTest, TheOutputNameFollowsTheInputAcrossDirections) {
    // Sets the text and emits editingFinished, as leaving the field would; that signal is when the
    // window derives the other name.
    const auto type = [](QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->editingFinished();
    };
    ui.decryptRadio->click();
    // report.txt.lwd proposes report.txt.
    dialog.SetFileToDecrypt(PathOf("report.txt.lwd"));
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("report.txt"));

    ui.encryptRadio->click();
    // Switching to Encrypt derives the encrypted name from the plain name: report.txt becomes
    // report.txt.lwd.
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("report.txt") + ".lwd");
    type(ui.fileToEncryptEdit, PathOf("notes.odt"));
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("notes.odt") + ".lwd");
    EXPECT_TRUE(ui.encryptedFileEdit->isEnabled());

    // Back to Decrypt: the plain name follows the encrypted file, not the last input.
    type(ui.encryptedFileEdit, PathOf("archive.zip.lwd"));
    ui.decryptRadio->click();
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("archive.zip"));
    EXPECT_TRUE(ui.fileToEncryptEdit->isEnabled());
    type(ui.encryptedFileEdit, PathOf("photo.png.lwd"));
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("photo.png"));

    // A name the user gave for the output stays when the input changes.
    type(ui.fileToEncryptEdit, PathOf("my photo.png"));
    type(ui.encryptedFileEdit, PathOf("other.png.lwd"));
    // The plain name was typed by the user, so a new encrypted file leaves it as typed.
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("my photo.png"));
    ui.encryptRadio->click();
    type(ui.encryptedFileEdit, PathOf("mine.lwd"));
    type(ui.fileToEncryptEdit, PathOf("b.txt"));
    // The same holds when encrypting: mine.lwd, given by the user, stays when the input changes to
    // b.txt.
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("mine.lwd"));
}

// The proposed decrypted name takes off ".lwd" and nothing else: cutting any four characters
// made "photo.bin" into "photo", and for a file named "ab" proposed its folder.
TEST_F(MainDialogTest, TheProposedDecryptedNameIsNeverCutOutOfAnotherName) {
    // Only a trailing .lwd, in either case, is taken off; any other name gets .decrypted appended.
    const struct {
        const char* encrypted;
        const char* proposed;
    } cases[] = {
        {"letter.txt.lwd", "letter.txt"},
        {"LETTER.TXT.LWD", "LETTER.TXT"},
        {"photo.bin", "photo.bin.decrypted"},
        {"ab", "ab.decrypted"},
        {"fifo1", "fifo1.decrypted"},
    };
    ui.decryptRadio->click();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encrypted);
        // Cleared first, so the earlier proposal is not kept as a name the user gave.
        ui.fileToEncryptEdit->clear();
        dialog.SetFileToDecrypt(PathOf(c.encrypted));
        EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf(c.proposed));

        // The save chooser proposes the same name.
        ui.fileToEncryptEdit->clear();
        chooser.requests.clear();
        // Cancelled, so only the request is checked.
        chooser.answers.push_back(std::nullopt);
        ui.chooseFileToEncryptButton->click();
        ASSERT_EQ(chooser.requests.size(), 1u);
        EXPECT_EQ(chooser.requests[0].proposedName, PathOf(c.proposed));
    }
}

TEST_F(MainDialogTest, SaveChoosersProposeANameMadeFromTheOtherField) {
    // plan.odt proposes plan.odt.lwd.
    dialog.SetFileToEncrypt(PathOf("plan.odt"));
    ui.encryptedFileEdit->clear();
    chooser.answers.push_back(PathOf("elsewhere.lwd"));
    ui.chooseEncryptedFileButton->click();
    ASSERT_EQ(chooser.requests.size(), 1u);
    // While encrypting, the encrypted-file chooser is a save chooser.
    EXPECT_EQ(chooser.requests[0].mode, ChooserMode::Save);
    EXPECT_EQ(chooser.requests[0].proposedName, PathOf("plan.odt") + ".lwd");
    // While encrypting it names the result only: the file to encrypt and the direction stay.
    EXPECT_EQ(ui.encryptedFileEdit->text(), PathOf("elsewhere.lwd"));
    EXPECT_EQ(ui.fileToEncryptEdit->text(), PathOf("plan.odt"));
    EXPECT_TRUE(ui.encryptRadio->isChecked());
    EXPECT_EQ(ui.fileJobButton->text(), "Encrypt file");

    // With "Decrypt" checked and both fields enabled by the chosen encrypted file.
    ui.decryptRadio->click();
    chooser.answers.push_back(PathOf("elsewhere.lwd"));
    // In Decrypt this chooser opens a file; elsewhere.lwd then makes elsewhere the proposed
    // decrypted name.
    ui.chooseEncryptedFileButton->click();
    ui.fileToEncryptEdit->clear();
    chooser.requests.clear();
    ui.chooseFileToEncryptButton->click();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].mode, ChooserMode::Save);
    // The trailing .lwd is taken off, so elsewhere.lwd gives elsewhere.
    EXPECT_EQ(chooser.requests[0].proposedName, PathOf("elsewhere"));
}

TEST_F(MainDialogTest, CreateExeIsOfferedOnlyForAesEncryption) {
    using Radio = QRadioButton* Ui::MainDialog::*;
    struct Case {
        std::vector<Radio> clicks;
        bool enabled;
    };
    // Only AES with Encrypt leaves Create exe enabled. Another algorithm or Decrypt turns it off,
    // and going back to Encrypt keeps it off while Serpent is still chosen.
    const Case cases[] = {
        {{&Ui::MainDialog::tripleDesRadio}, false},
        {{&Ui::MainDialog::tripleDesRadio, &Ui::MainDialog::aesRadio}, true},
        {{&Ui::MainDialog::decryptRadio, &Ui::MainDialog::aesRadio}, false},
        {{&Ui::MainDialog::serpentRadio, &Ui::MainDialog::decryptRadio,
          &Ui::MainDialog::encryptRadio},
         false},
        {{&Ui::MainDialog::decryptRadio, &Ui::MainDialog::encryptRadio}, true},
    };
    for (const Case& c : cases) {
        // A fresh window for each case.
        MainDialog window;
        Ui::MainDialog& controls = window.Controls();
        for (const Radio radio : c.clicks) {
            (controls.*radio)->click();
        }
        EXPECT_EQ(controls.createExeCheck->isEnabled(), c.enabled)
            << (controls.*c.clicks.back())->objectName().toStdString() << " clicked last";
    }
}

// The program opens AES with the long key only: while it is to be made, the window shows that
// key and lets nobody pick another; unticked, "Double size" is as the user left it.
TEST_F(MainDialogTest, CreateExeShowsTheKeyTheProgramUses) {
    // Runs once with Double size off and once with it on before Create exe is ticked.
    for (const bool doubleSizeBefore : {false, true}) {
        SCOPED_TRACE(doubleSizeBefore);
        MainDialog window;
        Ui::MainDialog& controls = window.Controls();
        if (doubleSizeBefore) controls.doubleSizeCheck->click();
        controls.createExeCheck->click();
        // Ticking Create exe forces AES with the long key, checks and locks Double size, and locks
        // every algorithm radio.
        EXPECT_TRUE(controls.aesRadio->isChecked());
        EXPECT_EQ(controls.aesRadio->text(), "AES (256 bits)");
        EXPECT_TRUE(controls.doubleSizeCheck->isChecked());
        EXPECT_TRUE(window.DoubleSize());
        EXPECT_FALSE(controls.doubleSizeCheck->isEnabled());
        for (QRadioButton* radio : {controls.aesRadio, controls.serpentRadio,
                                    controls.twofishRadio, controls.blowfishRadio,
                                    controls.tripleDesRadio}) {
            EXPECT_FALSE(radio->isEnabled()) << radio->objectName().toStdString();
        }

        controls.createExeCheck->click();
        // Unticking restores the user's Double size and the caption that matches it.
        EXPECT_EQ(controls.doubleSizeCheck->isChecked(), doubleSizeBefore);
        EXPECT_EQ(window.DoubleSize(), doubleSizeBefore);
        EXPECT_TRUE(controls.doubleSizeCheck->isEnabled());
        EXPECT_TRUE(controls.serpentRadio->isEnabled());
        EXPECT_EQ(controls.aesRadio->text(),
                  doubleSizeBefore ? "AES (256 bits)" : "AES (128 bits)");

        // Leaving the encrypt layout hands the choice back too.
        controls.createExeCheck->click();
        // With Create exe ticked again, Decrypt alone gives the user's choice back.
        controls.decryptRadio->click();
        EXPECT_EQ(controls.doubleSizeCheck->isChecked(), doubleSizeBefore);
        EXPECT_TRUE(controls.doubleSizeCheck->isEnabled());
        EXPECT_TRUE(controls.serpentRadio->isEnabled());
    }
}

TEST_F(MainDialogTest, CreateExeTogglesTheProposedName) {
    const QString file = PathOf("photo.jpg");
    dialog.SetFileToEncrypt(file);
    EXPECT_EQ(ui.encryptedFileEdit->text(), file + ".lwd");
    ui.createExeCheck->click();
    // Create exe appends ' (Lockwarden).run' to the plain name in place of .lwd, and unticking
    // swaps it back.
    EXPECT_EQ(ui.encryptedFileEdit->text(), file + " (Lockwarden).run");
    ui.createExeCheck->click();
    EXPECT_EQ(ui.encryptedFileEdit->text(), file + ".lwd");
}

TEST_F(MainDialogTest, ProposedNamesAreNeverCutAtTheTypingLimit) {
    // A path longer than the 259-character typing limit, set from code.
    const QString longPath = "/" + QString(300, u'd') + "/file.txt";
    dialog.SetFileToEncrypt(longPath);
    EXPECT_EQ(ui.fileToEncryptEdit->text(), longPath);
    // Both fields keep the whole name, because the limit applies to typing only.
    EXPECT_EQ(ui.encryptedFileEdit->text(), longPath + ".lwd");
}

TEST_F(MainDialogTest, DoubleSizeRewritesTheCaptionsButTripleDes) {
    ui.doubleSizeCheck->click();
    // Double size doubles each caption's bits except Triple DES, which stays at 112.
    EXPECT_EQ(AlgorithmCaptions(ui),
              QStringList({"AES (256 bits)", "Serpent (256 bits)", "TwoFish (256 bits)",
                           "BlowFish (448 bits)", "Triple DES (112 bits)"}));
    ui.doubleSizeCheck->click();
    EXPECT_EQ(AlgorithmCaptions(ui), kNormalCaptions);
}

TEST_F(MainDialogTest, HidePassMasksBothFieldsAndKeepsTheirText) {
    ui.passwordEdit->setText("secret words");
    ui.hidePassCheck->click();
    // One box unmasks both password fields.
    EXPECT_EQ(ui.passwordEdit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(ui.verifyEdit->echoMode(), QLineEdit::Normal);
    ui.hidePassCheck->click();
    EXPECT_EQ(ui.passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui.verifyEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui.passwordEdit->text(), "secret words");
}

TEST_F(MainDialogTest, CopyAndPasteGoThroughTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("untouched");
    ui.copyButton->click();  // empty Output: nothing happens, nothing is said
    EXPECT_EQ(clipboard->text(), "untouched");
    EXPECT_TRUE(boxes.Shown().empty());

    // ShowCrLf puts CR LF text into Output; the clipboard receives it with LF line ends.
    ShowCrLf(ui.outputEdit, std::string("line one\r\nline two"));
    ui.copyButton->click();
    EXPECT_EQ(clipboard->text(), "line one\nline two");

    clipboard->setText("pasted\r\ntext");
    ui.pasteButton->click();
    // Pasting turns the clipboard's line ends back into CR LF, as read from Input.
    EXPECT_EQ(ReadCrLf(ui.inputEdit), "pasted\r\ntext");

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // An image, not text: it is refused with an error box and Input is kept.
    clipboard->setImage(image);
    ui.pasteButton->click();
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"Clipboard error", "No text in Clipboard", MessageIcon::Error}}));
    EXPECT_EQ(ReadCrLf(ui.inputEdit), "pasted\r\ntext");

    // Pasted text obeys the typing limit of "Input", so the box shows all that will be used.
    clipboard->setText(QString(9000, u'a'));
    ui.pasteButton->click();
    // 9000 characters are cut to the 8191 that Input takes.
    EXPECT_EQ(ReadCrLf(ui.inputEdit).size(), 8191u);

    ui.clearInputButton->click();
    ui.clearOutputButton->click();
    EXPECT_TRUE(ui.inputEdit->toPlainText().isEmpty());
    EXPECT_TRUE(ui.outputEdit->toPlainText().isEmpty());
}

// Records the addresses the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // Routes file and https addresses given to QDesktopServices::openUrl to the Open slot instead
    // of the desktop.
    OpenedUrls() {
        for (const char* scheme : {"file", "https"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
        }
    }
    // Removes the handlers, so later tests see the platform's own behaviour again.
    ~OpenedUrls() override {
        for (const char* scheme : {"file", "https"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    std::vector<QUrl> urls;

public slots:
    // Invoked by name through the handler registration, so it must be a slot; the moc file
    // included at the end provides it.
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(MainDialogTest, AboutShowsTheCreditsAndPutsTheHeaderIntoOutput) {
    // No web site: the About box says where the installed manual is, and installs it when
    // it is missing so that the path it gives is there.
    const std::filesystem::path manual = folder.path() / "Documentation" / "Lockwarden_manual.txt";
    {
        // About installs the manual before showing the box.
        ui.actionAbout->trigger();
        EXPECT_TRUE(ReadFile(manual).starts_with("LOCKWARDEN v3.0a - USER MANUAL"));
        ASSERT_EQ(boxes.Shown().size(), 1u);
        const ShownMessage& about = boxes.Shown()[0];
        EXPECT_EQ(about.title, "About");
        EXPECT_EQ(about.icon, MessageIcon::Information);
        const QStringList lines = about.text.split("\r\n");
        // Fifteen parts: the text ends with CR LF, so the split gives an empty last part.
        ASSERT_EQ(lines.size(), 15);
        EXPECT_EQ(lines[0], "Lockwarden v3.0a");
        EXPECT_EQ(lines[2], "Manual: " + TextFromPath(manual));
        EXPECT_EQ(lines[3], "");
        // The build line names the toolkit and the compiler.
        EXPECT_TRUE(lines[4].contains("Qt 6") && lines[4].contains("GCC")) << lines[4].toStdString();
        EXPECT_TRUE(lines[6].startsWith("This software uses the Crypto++ class library of "
                                        "cryptographic algorithms and schemes"));
        EXPECT_EQ(lines[8], "Crypto++ is used under public domain license.");
        EXPECT_EQ(lines[9], "Crypto++ FIPS validations: 140-2 Level 1");
        EXPECT_EQ(lines[11], "This software uses the FreeImage open source image library.");
        EXPECT_EQ(lines[13], "FreeImage is used under the FIPL license version.");
        EXPECT_EQ(lines[14], "");  // every line ends with CR LF
        // Output receives the first three lines joined with CR LF: the name, the second line and
        // the manual's path.
        EXPECT_EQ(ReadCrLf(ui.outputEdit),
                  (lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2]).toStdString());
    }
}

TEST_F(MainDialogTest, ManualIsInstalledWhenMissingAndOpened) {
    const std::filesystem::path manual = folder.path() / "Documentation" / "Lockwarden_manual.txt";
    // Registered before the trigger, so opening the manual is recorded instead of reaching the
    // desktop.
    OpenedUrls opened;
    ui.actionManual->trigger();
    EXPECT_TRUE(ReadFile(manual).starts_with("LOCKWARDEN v3.0a - USER MANUAL"));
    EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl::fromLocalFile(TextFromPath(manual))});

    // An existing manual is not rewritten, yet it is opened again.
    WriteFile(manual, "my own notes");
    ui.actionManual->trigger();
    EXPECT_EQ(ReadFile(manual), "my own notes");
    EXPECT_EQ(opened.urls.size(), 2u);
}

// This test platform opens neither files nor web pages, like a desktop without a text editor
// or a browser: the help items must say where to go instead of doing nothing.
TEST_F(MainDialogTest, HelpItemsSayWhereToGoWhenNothingCanOpenThem) {
    const std::filesystem::path manual = folder.path() / "Documentation" / "Lockwarden_manual.txt";
    // No handler is registered here, so opening fails and the error box gives the manual's path.
    ui.actionManual->trigger();
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Instruction Manual",
                   "No program could open the manual.\r\nIt is in " + TextFromPath(manual),
                   MessageIcon::Error}}));
}

TEST_F(MainDialogTest, QuitButtonExitItemAndCloseBoxAllQuit) {
    // The quit button, the Exit item and closing the window each call the quit action set in the
    // fixture once.
    ui.quitButton->click();
    ui.actionExit->trigger();
    dialog.close();
    EXPECT_EQ(quits, 3);
}

// Tab walks every control in reading order and leaves the message boxes; Ctrl+Tab types a tab.
// Controls that are off, and the radios of a group but the checked one, are passed by.
TEST_F(MainDialogTest, TabReachesEveryControlInReadingOrder) {
    dialog.SetFileToEncrypt(MakeFile("report.pdf"));
    dialog.show();
    dialog.activateWindow();
    // Keyboard focus needs an active window; the test stops if the window never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Every control a user can work with: enabled, taking Tab focus, and of a radio group the
    // checked one only.
    std::set<QString> reachable;
    // The set is built from the widgets' own state rather than a fixed list, so every qualifying
    // control counts.
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        const auto* radio = qobject_cast<QRadioButton*>(control);
        if (control->isVisible() && control->isEnabled() &&
            (control->focusPolicy() & Qt::TabFocus) && (radio == nullptr || radio->isChecked())) {
            reachable.insert(control->objectName());
        }
    }
    // Checks that the set holds both ends of the walk.
    ASSERT_TRUE(reachable.contains("outputEdit"));
    ASSERT_TRUE(reachable.contains("quitButton"));

    ui.fileToEncryptEdit->setFocus();
    // The walk starts from the first field.
    std::vector<QString> walked{QApplication::focusWidget()->objectName()};
    // One Tab per remaining control: a walk that repeats a control or enters a text box it cannot
    // leave misses some, and the set comparison fails.
    for (std::size_t i = 1; i < reachable.size(); ++i) {  // bounded: one step per control
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(QApplication::focusWidget()->objectName());
    }
    // Every reachable control is visited, and no other.
    EXPECT_EQ(std::set<QString>(walked.begin(), walked.end()), reachable);
    // Tab in the text boxes moves focus instead of typing a tab.
    EXPECT_TRUE(ui.inputEdit->toPlainText().isEmpty());
    EXPECT_TRUE(ui.outputEdit->toPlainText().isEmpty());
    // Landmarks of the reading order: each field before its button, the groups from top to
    // bottom, the right column, "Input" before "Output", the bottom row, "Quit" last.
    const std::vector<QString> landmarks = {
        "fileToEncryptEdit", "chooseFileToEncryptButton", "encryptedFileEdit",
        "chooseEncryptedFileButton", "passwordEdit", "verifyEdit", "privateKeyEdit",
        "choosePrivateKeyButton", "signatureEdit", "chooseSignatureButton", "encryptRadio",
        "aesRadio", "inputEdit", "outputEdit", "messageButton", "rngButton", "quitButton"};
    std::vector<QString> seen;
    // Keeps only the landmark names from the walk, in walk order.
    std::copy_if(walked.begin(), walked.end(), std::back_inserter(seen), [&](const QString& name) {
        return std::find(landmarks.begin(), landmarks.end(), name) != landmarks.end();
    });
    EXPECT_EQ(seen, landmarks);
    EXPECT_EQ(walked.back(), "quitButton");

    ui.inputEdit->setFocus();
    // Ctrl+Tab types a tab character and keeps focus in Input.
    QTest::keyClick(ui.inputEdit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(ui.inputEdit->toPlainText(), "\t");
    EXPECT_EQ(QApplication::focusWidget(), ui.inputEdit);
}

// Every caption fits its button, at the default font and at one half larger, as a desktop
// scaled to 150 % gives.
TEST_F(MainDialogTest, ButtonCaptionsFitAtTheDefaultFontAndAt150Percent) {
    const QFont normal = QApplication::font();
    // Builds a new window at each font size, so its layout uses that font.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        MainDialog window;
        window.show();
        for (const QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->text().isEmpty()) continue;
            SCOPED_TRACE(button->objectName().toStdString());
            // The caption without its mnemonic mark, and the style's margins and frame around it.
            const QStyle* style = button->style();
            // The width needed is the caption's advance with '&' removed, plus the style's button
            // margin and two frame widths.
            const int needed =
                button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&')) +
                style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            EXPECT_GE(button->width(), needed);
        }
    }
    // Restores the font for later tests.
    QApplication::setFont(normal);
}

// What a Linux desktop user expects of the main window: results that cannot be typed over,
// no maximize button on a window of fixed size, Ctrl+Q and F1, and buttons that stay where
// they are when their captions change with the direction.
TEST_F(MainDialogTest, BehavesLikeALinuxDesktopProgram) {
    EXPECT_TRUE(ui.outputEdit->isReadOnly());
    EXPECT_FALSE(ui.inputEdit->isReadOnly());
    // A window of fixed size: no maximize button, but close and minimize.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(ui.actionExit->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(ui.actionManual->shortcut(), QKeySequence(QKeySequence::HelpContents));
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Geometry of the action buttons, taken before and after their captions change.
    const auto places = [&] {
        std::vector<QRect> rects;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ui.fileJobButton, ui.fileHashButton, ui.wipeButton, ui.messageButton,
                 ui.textHashButton, ui.brainwalletButton, ui.rngButton, ui.quitButton}) {
            rects.push_back(w->geometry());
        }
        return rects;
    };
    const std::vector<QRect> encrypting = places();
    ui.decryptRadio->click();
    // Lets the layout settle after the caption change.
    QCoreApplication::processEvents();
    ASSERT_EQ(ui.messageButton->text(), "Decrypt message");
    // The buttons stay where they were.
    EXPECT_EQ(places(), encrypting);
    dialog.hide();
}

// A file dropped on the window as a file manager drops it: the drag enters, then the drop.
// True when the window took the drop.
bool Drop(QWidget& window, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // The window must accept the drag enter before a drop is sent.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

// Typed as a user types: the field's text replaced key by key, then Enter.
void Type(QLineEdit* field, const QString& text) {
    // Selecting all first makes the typed keys replace the text; Return then ends the edit.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(MainDialogTest, DroppedFileOpensLikeOneNamedOnTheCommandLine) {
    const QString encrypted = MakeFile("Archive.LWD");
    const QString plain = MakeFile("notes.txt");
    struct Case {
        QString path;
        bool decrypt;
        QLineEdit* field;
    };
    // A name ending in .LWD, upper case here, opens to decrypt; any other file opens to encrypt.
    const Case cases[] = {{encrypted, true, ui.encryptedFileEdit},
                          {plain, false, ui.fileToEncryptEdit}};
    for (const Case& c : cases) {
        // Each drop must be accepted and land, enabled, in the field for its direction.
        EXPECT_TRUE(Drop(dialog, c.path));
        EXPECT_EQ(ui.decryptRadio->isChecked(), c.decrypt);
        EXPECT_EQ(c.field->text(), c.path);
        EXPECT_TRUE(c.field->isEnabled());
    }
}

// One rule for the output, however the input changed: it follows the input unless it holds a
// name the user gave for it. A drop of note.txt.lwd after photo.bin used to leave photo.bin as
// the file to decrypt into, one Yes away from destroying it; a drop or an opened file used to
// replace the user's own name for the encrypted file; the save chooser of "Encrypted file"
// used to empty "File to encrypt" and show "Decrypt file" while encrypting.
TEST_F(MainDialogTest, TheOutputFollowsEveryWayTheInputChangesAndKeepsTheUsersName) {
    const QString photo = MakeFile("photo.bin");
    const QString other = MakeFile("other.bin");
    const QString note = MakeFile("note.txt.lwd");
    const QString letter = MakeFile("letter.doc.lwd");
    using Step = std::function<void(MainDialog&)>;
    // Each helper returns a step to run on a window, so a case is a list of user actions.
    const auto drop = [](const QString& path) -> Step {
        return [path](MainDialog& w) { ASSERT_TRUE(Drop(w, path)); };
    };
    const auto type = [](const char* field, const QString& text) -> Step {
        return [field, text](MainDialog& w) { Type(w.findChild<QLineEdit*>(field), text); };
    };
    const auto click = [](const char* button) -> Step {
        return [button](MainDialog& w) { w.findChild<QAbstractButton*>(button)->click(); };
    };
    // Queues the path the chooser will return, then clicks the button that opens it.
    const auto choose = [this](const char* button, const QString& path) -> Step {
        return [this, button, path](MainDialog& w) {
            chooser.answers.push_back(path);
            w.findChild<QAbstractButton*>(button)->click();
        };
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool decrypt;
        QString plain, encrypted;
    };
    // For example, dropping photo.bin and then note.txt.lwd switches to decrypting, and the plain
    // name becomes note.txt, not photo.bin.
    const Case cases[] = {
        {"a drop that switches to decrypting",
         {drop(photo), drop(note)}, true, PathOf("note.txt"), note},
        {"a drop that switches to encrypting",
         {drop(note), drop(photo)}, false, photo, photo + ".lwd"},
        {"typed, then a drop that switches",
         {type("fileToEncryptEdit", photo), drop(note)}, true, PathOf("note.txt"), note},
        {"typed after a drop",
         {drop(note), type("encryptedFileEdit", letter)}, true, PathOf("letter.doc"),
         letter},
        {"chosen after a drop, then the direction switched",
         {drop(photo), click("decryptRadio"),
          choose("chooseEncryptedFileButton", letter), click("encryptRadio")},
         false, PathOf("letter.doc"), PathOf("letter.doc") + ".lwd"},
        {"the user's encrypted name stays across a drop",
         {drop(photo), type("encryptedFileEdit", PathOf("mine.lwd")), drop(other)},
         false, other, PathOf("mine.lwd")},
        {"the user's encrypted name stays across a chosen input",
         {drop(photo), type("encryptedFileEdit", PathOf("mine.lwd")),
          choose("chooseFileToEncryptButton", other)},
         false, other, PathOf("mine.lwd")},
        {"the user's decrypted name stays across a drop and a chosen input",
         {drop(note), type("fileToEncryptEdit", PathOf("mine.txt")), drop(letter),
          choose("chooseEncryptedFileButton", note)},
         true, PathOf("mine.txt"), note},
        {"the save chooser names the encrypted file and keeps the input",
         {drop(photo), choose("chooseEncryptedFileButton", PathOf("saved.lwd")),
          drop(other)},
         false, other, PathOf("saved.lwd")},
        {"the save chooser names the decrypted file and keeps the input",
         {drop(note), choose("chooseFileToEncryptButton", PathOf("saved.txt")),
          drop(letter)},
         true, PathOf("saved.txt"), letter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window for each case.
        MainDialog window;
        for (const Step& step : c.steps) step(window);
        const Ui::MainDialog& controls = window.Controls();
        EXPECT_EQ(controls.decryptRadio->isChecked(), c.decrypt);
        EXPECT_EQ(controls.fileToEncryptEdit->text(), c.plain);
        EXPECT_EQ(controls.encryptedFileEdit->text(), c.encrypted);
        // What the window shows is what the button runs.
        EXPECT_EQ(controls.fileJobButton->text(), c.decrypt ? "Decrypt file" : "Encrypt file");
        // Both fields are enabled in every end state.
        EXPECT_TRUE(controls.fileToEncryptEdit->isEnabled());
        EXPECT_TRUE(controls.encryptedFileEdit->isEnabled());
    }
}

}  // namespace
}  // namespace lockwarden::test

#include "MainDialogTest.moc"
