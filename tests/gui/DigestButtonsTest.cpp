// The two "Hash" buttons, "RNG" and "BTC Brainwallet" on the main window.

#include "GuiTestSupport.h"
#include "digest/DigestReport.h"
#include "unit/DigestVectors.h"
#include "digest/RandomNumbers.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lockwarden::test {
namespace {

class DigestButtonsTest : public MainDialogTest {
protected:
    // Output reads the output box through ReadCrLf, so every expected text below is written with
    // "\r\n" line ends.
    std::string Output() const { return ReadCrLf(ui.outputEdit); }

    // Clicks the file "Hash" and waits for the worker to hand back; the progress window is
    // gone by then.
    bool HashFileAndWait() {
        // The worker runs off the window's thread, so finishing is judged by the progress window
        // vanishing from the dialog's children rather than by the click returning.
        ui.fileHashButton->click();
        // qWaitFor keeps the event loop turning and gives false after 60000 ms, so a worker that
        // never hands back fails the caller's ASSERT instead of hanging the test.
        return QTest::qWaitFor(
            [this] { return dialog.findChildren<QProgressDialog*>().isEmpty(); }, 60000);
    }
};

// Scans a vector file for the record whose first field equals the input. On a miss it records a
// non-fatal failure and returns kDigestCount + 1 empty fields, so a caller building the report
// from the record still gets a record of the full size.
std::vector<std::string> VectorFor(const std::string& file, const std::string& input) {
    for (auto& r : ReadVectors(file)) {
        if (r[0] == input) return r;
    }
    ADD_FAILURE() << "no vector for " << input;
    return std::vector<std::string>(kDigestCount + 1);
}

TEST_F(DigestButtonsTest, TextHashTakesTheLinesWithCrLf) {
    ui.textHashButton->click();
    // With the input box empty, the click only warns, and the output stays empty.
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"Text to hash", "Please enter text to hash in 'Message Input' box",
                                  MessageIcon::Warning}}));
    EXPECT_EQ(Output(), "");

    // The box holds a bare "\n", but the vector is looked up by the hex of the "\r\n" text, so the
    // digest is taken over the lines joined with CR LF.
    ui.inputEdit->setPlainText("first line\nsecond line");
    ui.textHashButton->click();
    EXPECT_EQ(Output(), VectorReport("HASH Message:\r\n\r\n",
                                     VectorFor("digest_messages.txt",
                                               ToHex("first line\r\nsecond line"))));
}

TEST_F(DigestButtonsTest, FileHashReportsOffTheWindowsThread) {
    // The digest-files vector keys this record by the file's length written as text, "262145".
    const QString path = MakeFile("pattern.bin", PatternBytes(262145));
    dialog.SetFileToEncrypt(path);
    ASSERT_TRUE(HashFileAndWait());
    // A successful hash shows no message box at all.
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Output(), VectorReport("HASH File: " + path.toStdString() + "\r\n\r\n",
                                     VectorFor("digest_files.txt", "262145")));
    // "Output" is too small for seven digests: the report also opens whole, with Copy.
    const std::vector<ResultWindow*> results = OpenResults(dialog);
    // Exactly one result window opens, and it carries the same text as the output box.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ReadCrLf(results[0]->TextBox()), Output());
    EXPECT_TRUE(results[0]->TextBox()->isReadOnly());
    // Clearing first means only the Copy click can have put the report on the clipboard; it is
    // compared with the raw box text, not the CR LF reading.
    QGuiApplication::clipboard()->clear();
    results[0]->CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ui.outputEdit->toPlainText());
    // Every line shows whole, none wrapped, as far as the screen is wide enough for it (this
    // test's screen is 800 pixels, narrower than a SHA-512 line).
    const QFontMetrics metrics(results[0]->TextBox()->font());
    // With the 800-pixel test screen this gives room = 600. A line measuring 900 pixels then only
    // needs a 600-pixel viewport, while a 400-pixel line needs the full 400.
    const int room = results[0]->screen()->availableGeometry().width() - 200;
    for (const QString& line : results[0]->TextBox()->toPlainText().split('\n')) {
        EXPECT_GE(results[0]->TextBox()->viewport()->width(),
                  std::min(metrics.horizontalAdvance(line), room))
            << line.toStdString();
    }
    results[0]->close();
}

TEST_F(DigestButtonsTest, FileHashRefusesWhatIsNotThereAndExplainsWhatCannotBeRead) {
    // Empty path, missing path and a folder are all expected to give the same "not found" warning.
    std::filesystem::create_directory(folder / "a folder");
    const ShownMessage notFound{
        "File not found",
        "File to hash not found.\r\n\r\nPlease select file to hash in 'File to encrypt' field.",
        MessageIcon::Warning};
    for (const QString& path : {QString(), PathOf("missing.txt"), PathOf("a folder")}) {
        SCOPED_TRACE(path.toStdString());
        // Cleared on each pass, so each path must show exactly one box by itself.
        boxes.Clear();
        ui.fileToEncryptEdit->setText(path);
        ui.fileHashButton->click();
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{notFound});
    }

    ::mkfifo((folder / "pipe").c_str(), 0600);
    // The FIFO exists, so it gets past the not-found check, and the refusal comes back from the
    // worker as an Error box, not a Warning.
    ui.fileToEncryptEdit->setText(PathOf("pipe"));
    ui.outputEdit->setPlainText("earlier");
    boxes.Clear();
    ASSERT_TRUE(HashFileAndWait());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"File not readable",
                                  "File to hash could not be read: it is not a regular file.",
                                  MessageIcon::Error}}));
    // A failed read leaves the earlier output in place.
    EXPECT_EQ(Output(), "earlier");
}

TEST_F(DigestButtonsTest, CancelStopsALargeFileAndLeavesOutputAlone) {
    // Sparse: far more to hash than the test waits for, taking no room on the disk.
    WriteFile(folder / "large.bin", "");
    // Extending the empty file to 1 << 30 = 1073741824 bytes leaves it sparse, so the hash is
    // still running when the test cancels it.
    ASSERT_EQ(::truncate((folder / "large.bin").c_str(), 1LL << 30), 0);
    dialog.SetFileToEncrypt(PathOf("large.bin"));
    ui.outputEdit->setPlainText("earlier");
    ui.fileHashButton->click();
    // The progress window exists as soon as the click returns, before any waiting.
    auto* progress = dialog.findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    // A second click while it runs starts nothing, and the file is not wiped under the reader.
    ui.fileHashButton->click();
    // Still one progress window: the second click started no second job.
    EXPECT_EQ(dialog.findChildren<QProgressDialog*>().size(), 1);
    EXPECT_TRUE(dialog.IsBusy());
    EXPECT_FALSE(ui.wipeButton->isEnabled());
    EXPECT_FALSE(ui.fileJobButton->isEnabled());
    // The first push button inside the progress window is taken to be its Cancel button.
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return dialog.findChildren<QProgressDialog*>().isEmpty(); }, 60000));
    // A cancelled hash is silent, keeps "earlier" in the output, and clears the busy state so Wipe
    // works again.
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Output(), "earlier");
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_TRUE(ui.wipeButton->isEnabled());
}

TEST_F(DigestButtonsTest, RngListsNumbersOrHelps) {
    ui.outputEdit->setPlainText("earlier");
    // Equal bounds get the help box instead of numbers, and the output box is emptied even so.
    ui.inputEdit->setPlainText("5,5");
    ui.rngButton->click();
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{{kRngCaption, kRngHelp,
                                                         MessageIcon::Information}}));
    EXPECT_EQ(Output(), "");

    boxes.Clear();
    ui.inputEdit->setPlainText("1,100");
    ui.rngButton->click();
    EXPECT_TRUE(boxes.Shown().empty());
    const std::string out = Output();
    EXPECT_TRUE(out.starts_with("RNG Min:1  Max:100  D:")) << out;
    // The expected count is 7 + 100 = 107 spaces; the 100 matches the hundred values in the range
    // 1..100.
    EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 7 + 100);
}

TEST_F(DigestButtonsTest, BrainwalletFromThePassPhraseAsTyped) {
    const auto records = ReadVectors("brainwallet.txt");
    // Finds the record matching both the mode and the hex of the phrase, and builds the full
    // expected output from its key and address fields. On a miss it fails the test and gives an
    // empty string.
    const auto expected = [&](const std::string& mode, const std::string& phrase) {
        for (const auto& r : records) {
            if (r[0] == mode && r[1] == ToHex(phrase)) {
                return "-- Deterministic Bitcoin generation --\r\n\r\nPrivate Key: " + r[2] +
                       "\r\n\r\nAddress: " + r[3];
            }
        }
        ADD_FAILURE() << "no vector";
        return std::string();
    };
    ui.inputEdit->setPlainText("correct horse battery staple\n");
    ui.brainwalletButton->click();
    // The trailing newline is kept and hashed as "\r\n": the phrase is used as typed, with nothing
    // trimmed.
    EXPECT_EQ(Output(), expected("deterministic", "correct horse battery staple\r\n"));
    // Ticking this box switches the expectation to the "variant" records for the same phrase.
    ui.lockwardenBrainwalletCheck->setChecked(true);
    ui.brainwalletButton->click();
    EXPECT_EQ(Output(), expected("variant", "correct horse battery staple\r\n"));
    // Generating never rewrites the pass phrase in the input box.
    EXPECT_EQ(ReadCrLf(ui.inputEdit), "correct horse battery staple\r\n");

    ui.inputEdit->clear();
    // With no phrase, generation is random: two clicks in a row must differ, and no box is shown.
    ui.brainwalletButton->click();
    const std::string first = Output();
    ui.brainwalletButton->click();
    EXPECT_TRUE(first.starts_with("-- Random Bitcoin generation --\r\n\r\nPrivate Key: 5"));
    EXPECT_NE(Output(), first);
    EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
}  // namespace lockwarden::test
