// The progress window on its own: the worker's events, closing only after the worker ended,
// the result, "Open file" and the unzip into Downloads.

#include "GuiTestSupport.h"
#include "ProcessingDriver.h"
#include "unit/ScopedEnv.h"
#include "unzip/Unzip.h"

#include <QTest>

#include <zip.h>

#include <chrono>
#include <future>
#include <utility>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

// Drives the progress window directly, without the main window: the tests build it around a job
// function that raises started and progress events and returns a FileJobOutcome. They then check
// its title, status line, bar, buttons and colours, and what it does when closed while busy. They
// also cover cancelling, "Open file" through the recorded desktop handler, and unzipping into
// Downloads under the app folder. Message boxes are answered by the fixture's
// ScriptedMessageBoxes. Windows are shown without a modal loop, so each test steps time itself
// through QTest::qWaitFor on the window's state.
constexpr int kPatience = 60000;  // ms; only a hung job ever waits this long

// The question names the folder it would write into.
QString UnzipQuestion(const fs::path& target) {
    // The parts are joined with CRLF, the line breaks the window's messages use, so the expected
    // text matches exactly.
    return "The target folder already exists.\r\n" + TextFromPath(target) +
           "\r\nDo you want to overwrite the content ?";
}

// A ZIP archive made with libzip, holding the names exactly as given.
void MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
    // libzip fills in an error code only when opening fails; it is declared so that the call has
    // somewhere to write it.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : files) {
        // The final 0 tells libzip not to free the buffer, which stays owned by the caller's
        // string until zip_close has written it.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // ZIP_FL_ENC_RAW stores the name bytes unchanged, so names such as "../escaped.txt" reach
        // the unzipper exactly as the tests wrote them.
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW), 0) << name;
    }
    // The entries are read and compressed only here, so every content string must stay alive until
    // this call.
    ASSERT_EQ(zip_close(archive), 0);
}

// A successful decryption that offers both "Open file" and unzip, the starting point for the
// button tests.
FileJobOutcome DecryptedArchive() {
    FileJobOutcome outcome;
    outcome.succeeded = true;
    outcome.resultLine = "Decryption completed. Algorithm: AES-256";
    outcome.offerOpen = true;
    outcome.offerUnzip = true;
    return outcome;
}

class ProcessingTest : public testing::Test {
protected:
    // `folder` is declared before `home`, so the temporary folder exists when LOCKWARDEN_HOME is
    // pointed at its "app" subfolder. The app folder is then resolved from that variable.
    ProcessingTest() : home("LOCKWARDEN_HOME", (folder / "app").string()) {
        SetAppFolder(ResolveAppFolder());
    }
    // Clears the global app folder so that no later test sees a path inside this test's deleted
    // temporary folder.
    ~ProcessingTest() override { SetAppFolder({}); }

    // A window whose job has already ended with `outcome`, for the buttons that act after it.
    std::unique_ptr<Processing> Finished(const fs::path& output, FileJobOutcome outcome) {
        // The job raises no events and returns at once, so the window goes straight to its
        // finished state.
        auto window = std::make_unique<Processing>(
            [outcome](const FileJobEvents&) { return outcome; }, output);
        window->show();
        // qWaitFor runs the event loop while waiting, which lets the worker's result reach the
        // window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Outcome().has_value(); }, kPatience));
        return window;
    }

    // Presses the unzip button and waits for the unpacking to end.
    void Unzip(Processing& window) {
        // Unzipping runs while the window reports Busy(), so the wait below is what makes the
        // result visible to the test.
        window.Controls().unzipButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }, kPatience));
    }

    // The unzip target folders are made here, inside the per-test app folder.
    fs::path Downloads() const { return AppFolder() / "Downloads"; }

    TempDir folder;
    ScopedEnv home;
    ScriptedMessageBoxes boxes;
    OpenedFiles opened;
};

// The question asked when a close is requested while the worker still runs.
const ShownMessage kCancelQuestion{"Cancel",
                                   "The file is still being processed.\r\nDo you want to "
                                   "cancel it ?",
                                   MessageIcon::Question};

// A job held at its first quarter until the test releases it; then it reports another chunk,
// where a cancel takes effect, and ends well.
ProcessingJob HeldJob(std::shared_future<void> released) {
    // Events are raised from the worker; progress(1, 4) is what tests see as a bar value of 25.
    return [released](const FileJobEvents& events) {
        events.started("Encrypting", "Encrypting file, please wait ...");
        events.progress(1, 4);
        // Bounded, so that a window that blocked on its worker fails instead of hanging.
        released.wait_for(std::chrono::milliseconds(kPatience));
        // 2 of 4 would move the bar to 50 unless a cancel recorded meanwhile stops the job first.
        events.progress(2, 4);
        FileJobOutcome outcome;
        outcome.succeeded = true;
        outcome.resultLine = "Encryption completed. Algorithm: AES-128";
        return outcome;
    };
}

TEST_F(ProcessingTest, AClosingRequestWhileTheWorkerRunsAsksToCancel) {
    std::promise<void> release;
    // The window is shown, not run modally, so the test drives it directly without a
    // ProcessingDriver.
    Processing window(HeldJob(release.get_future().share()), folder / "out.lwd");
    Ui::Processing& ui = window.Controls();
    // The title stays empty until the job's started event arrives.
    EXPECT_EQ(window.windowTitle(), "");
    window.show();
    // 25 is progress(1, 4); it means the worker is now held inside its first quarter.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.progressBar->value() == 25; }, kPatience));
    EXPECT_EQ(window.windowTitle(), "Encrypting");
    EXPECT_EQ(ui.statusLabel->text(), "Encrypting file, please wait ...");
    EXPECT_FALSE(ui.closeButton->isEnabled());
    EXPECT_TRUE(ui.cancelButton->isVisible() && ui.cancelButton->isEnabled());
    EXPECT_FALSE(ui.openButton->isVisible());
    EXPECT_FALSE(ui.unzipButton->isVisible());
    EXPECT_FALSE(ui.indexCheck->isVisible());

    // The close box and Escape ask; No keeps the job running, the window answering.
    boxes.Answer(false);
    // close() and Escape are two separate requests, and each one asks its own question;
    // processEvents delivers the key press before the boxes are checked.
    window.close();
    QTest::keyClick(&window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{kCancelQuestion, kCancelQuestion}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Busy());

    // Releasing the job lets it finish normally, because No recorded no cancel.
    release.set_value();
    // Nothing was queued: the result stays in view until the user closes the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Outcome().has_value(); }, kPatience));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Outcome()->succeeded);
    EXPECT_EQ(window.windowTitle(), "Completed");
    EXPECT_EQ(ui.statusLabel->text(), "Encryption completed. Algorithm: AES-128");
    EXPECT_EQ(ui.progressBar->value(), 100);
    EXPECT_FALSE(ui.cancelButton->isVisible());
    ui.closeButton->click();
    EXPECT_FALSE(window.isVisible());
}

// Success and failure differ at a glance, not only in their words; a cancelled job is neither.
TEST_F(ProcessingTest, SuccessAndFailureShowInTheirColours) {
    struct Case {
        bool succeeded, cancelled;
        QColor colour;  // invalid: the window's usual text colour
    };
    // A throwaway window that is never shown supplies the label's default text colour, for the
    // case that must not be tinted.
    const QColor usual = Processing([](const FileJobEvents&) { return FileJobOutcome{}; }, {})
                             .Controls().statusLabel->palette().color(QPalette::WindowText);
    // Two fixed colours, one for success and one for failure, and none for cancelled. A cancelled
    // outcome has succeeded false, yet it must not get the failure colour.
    for (const Case& c : {Case{true, false, QColor(53, 158, 58)}, Case{false, false, QColor(192, 62, 62)},
                          Case{false, true, usual}}) {
        FileJobOutcome outcome;
        outcome.succeeded = c.succeeded;
        outcome.cancelled = c.cancelled;
        outcome.resultLine = "result";
        const auto window = Finished(folder / "out", outcome);
        EXPECT_EQ(window->Controls().statusLabel->palette().color(QPalette::WindowText), c.colour)
            << c.succeeded << c.cancelled;
    }
}

TEST_F(ProcessingTest, YesToTheQuestionCancelsAndClosesOnceTheWorkerHasStopped) {
    std::promise<void> release;
    Processing window(HeldJob(release.get_future().share()), folder / "out.lwd");
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Controls().progressBar->value() == 25; },
                                kPatience));
    boxes.Answer(true);
    window.close();
    // With Yes the window only records the cancel; it stays open until the worker returns from its
    // blocked chunk.
    EXPECT_TRUE(window.isVisible());  // the worker is still inside its chunk
    release.set_value();
    // Once released, the worker reports its next chunk, where the cancel takes effect, and the
    // window closes on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kPatience));
    ASSERT_TRUE(window.Outcome());
    EXPECT_TRUE(window.Outcome()->cancelled);
    EXPECT_FALSE(window.Outcome()->succeeded);
    // A single question: the window does not ask again while it waits for the worker.
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{kCancelQuestion});
}

// "Cancel" on a real encryption: it stops between chunks, the temporary output goes, the
// source stays, and the result line says so.
TEST_F(ProcessingTest, CancelStopsTheJobBetweenChunksAndLeavesNothing) {
    const fs::path job = folder / "job";
    fs::create_directories(job);
    const fs::path source = job / "large.bin";
    // 8 * 1024 * 1024 = 8388608 bytes of patterned data for a real encryption run.
    const std::string content = PatternBytes(8 * 1024 * 1024);
    WriteFile(source, content);
    FileJobRecord record;
    record.mode = FileJobMode::Encrypt;
    record.input = source;
    record.output = job / "large.bin.lwd";
    record.password = "a good password";
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    Processing window(
        [&record, released](const FileJobEvents& events) {
            // The events are copied so that only progress is wrapped. The wrapper forwards each
            // report and then blocks only after the first one: std::exchange returns true once and
            // leaves first false.
            FileJobEvents held = events;
            held.progress = [&events, released, first = true](std::uint64_t done,
                                                              std::uint64_t total) mutable {
                events.progress(done, total);
                if (std::exchange(first, false)) {
                    released.wait_for(std::chrono::milliseconds(kPatience));
                }
            };
            // `events` is captured by reference, which holds because RunFileJob returns before
            // this lambda does.
            return RunFileJob(record, {}, held);
        },
        record.output);
    Ui::Processing& ui = window.Controls();
    window.show();
    // The title is set by the started event, so a non-empty title means the job has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() != ""; }, kPatience));
    ui.cancelButton->click();
    // The button is disabled at once, so a second click cannot ask for the cancel twice; no
    // question is shown for it.
    EXPECT_FALSE(ui.cancelButton->isEnabled());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Outcome().has_value(); }, kPatience));
    EXPECT_TRUE(window.Outcome()->cancelled);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(ui.statusLabel->text(), "Encryption cancelled.");
    // A cancelled job leaves the bar at 0 rather than at the progress it had reached.
    EXPECT_EQ(ui.progressBar->value(), 0);
    EXPECT_TRUE(ui.closeButton->isEnabled());
    EXPECT_FALSE(ui.openButton->isVisible());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(job)) {
        left.push_back(entry.path().filename().string());
    }
    // Only the source remains: the encrypted output was removed and nothing else was left in the
    // folder.
    EXPECT_EQ(left, std::vector<std::string>{"large.bin"});
    EXPECT_EQ(ReadFile(source), content);
    ui.closeButton->click();
}

TEST_F(ProcessingTest, AFailedJobNeverShowsAFullBar) {
    FileJobOutcome failed;
    failed.resultLine = "Decryption error. Algorithm: AES-128";
    Processing window(
        [failed](const FileJobEvents& events) {
            // A bar of 4 of 4 would read 100, yet a failed outcome must end at 0.
            events.progress(4, 4);  // the whole input read, then the padding check fails
            return failed;
        },
        folder / "out");
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Outcome().has_value(); }, kPatience));
    EXPECT_EQ(window.Controls().progressBar->value(), 0);
    EXPECT_EQ(window.Controls().statusLabel->text(), "Decryption error. Algorithm: AES-128");
}

TEST_F(ProcessingTest, TheOutcomeDecidesBoxAndButtons) {
    FileJobOutcome failed;
    failed.resultLine = "Decryption error. Algorithm: AES-128";
    // errorBox becomes an Error message box shown when the job ends.
    failed.errorBox = FileJobMessage{"Error decrypting file", "Wrong password."};
    FileJobOutcome decrypted = DecryptedArchive();
    // With offerUnzip off, both the unzip button and the index checkbox stay hidden.
    decrypted.offerUnzip = false;
    const struct {
        FileJobOutcome outcome;
        std::vector<ShownMessage> boxes;
        bool open, unzip;
    } cases[] = {
        {failed, {{"Error decrypting file", "Wrong password.", MessageIcon::Error}}, false, false},
        {decrypted, {}, true, false},
        {DecryptedArchive(), {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.resultLine + (c.unzip ? " (archive)" : ""));
        boxes.Clear();
        // The output path is only passed through here; Finished neither reads nor writes it.
        const auto window = Finished(folder / "Site.ZIP", c.outcome);
        Ui::Processing& ui = window->Controls();
        EXPECT_EQ(boxes.Shown(), c.boxes);
        EXPECT_EQ(window->windowTitle(), "Completed");
        EXPECT_EQ(ui.statusLabel->text().toStdString(), c.outcome.resultLine);
        EXPECT_TRUE(ui.closeButton->isEnabled());
        EXPECT_EQ(ui.openButton->isVisible() && ui.openButton->isEnabled(), c.open);
        EXPECT_EQ(ui.unzipButton->isVisible() && ui.unzipButton->isEnabled(), c.unzip);
        EXPECT_EQ(ui.indexCheck->isVisible() && ui.indexCheck->isEnabled(), c.unzip);
        // "Open index" always starts unticked, even when it is offered.
        EXPECT_FALSE(ui.indexCheck->isChecked());
    }
}

TEST_F(ProcessingTest, OpenFileOpensTheOutput) {
    // OpenedFiles takes file URLs, so the click is recorded instead of starting a viewer.
    const auto window = Finished(folder / "report.pdf", DecryptedArchive());
    window->Controls().openButton->click();
    EXPECT_EQ(opened.paths, std::vector<QString>{TextFromPath(folder / "report.pdf")});
}

TEST_F(ProcessingTest, UnzipUnpacksIntoDownloadsAndOpensIndexWhenAsked) {
    // Site.ZIP has a top-level index.html, Photos.zip has none, and notes.zip is not a ZIP at all.
    // So with the box ticked in each case, only the first opens a page, and the last reports a
    // failed decompression.
    MakeZip(folder / "Site.ZIP", {{"index.html", "<p>home</p>"}, {"css/site.css", "p{}"}});
    MakeZip(folder / "Photos.zip", {{"one.jpg", "jpeg"}});
    WriteFile(folder / "notes.zip", "no archive at all");
    const struct {
        std::string archive;
        bool ticked;
        QString status;
        std::vector<std::string> files;  // below the target folder
        bool opensIndex;
    } cases[] = {
        {"Site.ZIP", true, "Unzip completed successfully.", {"index.html", "css/site.css"}, true},
        {"Photos.zip", true, "Unzip completed successfully.", {"one.jpg"}, false},
        {"notes.zip", true, "Unzip decompression failed.", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        opened.paths.clear();
        const auto window = Finished(folder / c.archive, DecryptedArchive());
        window->Controls().indexCheck->setChecked(c.ticked);
        Unzip(*window);
        EXPECT_EQ(window->Controls().statusLabel->text(), c.status);
        // The target folder is derived from the archive name; for Site.ZIP it is Downloads/site,
        // as the final check reads.
        const fs::path target = UnzipTargetFolder(folder / c.archive, AppFolder());
        for (const std::string& file : c.files)
            EXPECT_TRUE(fs::is_regular_file(target / file)) << file;
        EXPECT_EQ(opened.paths, c.opensIndex
                                    ? std::vector<QString>{TextFromPath(target / "index.html")}
                                    : std::vector<QString>{});
    }
    // Each archive unpacks into a folder of its own that does not exist yet, so no overwrite
    // question comes up.
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(ReadFile(Downloads() / "site" / "index.html"), "<p>home</p>");
}

TEST_F(ProcessingTest, UnzipWritesNothingOutsideTheTargetFolder) {
    // Two entries climb out with "..", and one has an absolute path into the test folder. Only
    // fine.txt belongs inside the target, yet the unzip still reports success.
    MakeZip(folder / "evil.zip", {{"../escaped.txt", "x"},
                                  {"a/../../escaped-too.txt", "x"},
                                  {(folder / "absolute.txt").string(), "x"},
                                  {"fine.txt", "fine"}});
    const auto window = Finished(folder / "evil.zip", DecryptedArchive());
    Unzip(*window);
    EXPECT_EQ(window->Controls().statusLabel->text(), "Unzip completed successfully.");
    EXPECT_EQ(ReadFile(Downloads() / "evil" / "fine.txt"), "fine");
    std::vector<std::string> everything;
    for (const auto& entry : fs::recursive_directory_iterator(Downloads())) {
        everything.push_back(fs::relative(entry.path(), Downloads()).string());
    }
    EXPECT_EQ(everything, (std::vector<std::string>{"evil", "evil/fine.txt"}));
    EXPECT_FALSE(fs::exists(AppFolder() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(folder / "absolute.txt"));
}

TEST_F(ProcessingTest, ASecondUnzipAsksBeforeOverwriting) {
    MakeZip(folder / "site.zip", {{"page.html", "from the archive"}});
    const auto window = Finished(folder / "site.zip", DecryptedArchive());
    Unzip(*window);
    // The file is changed after the first unzip, so the test can tell whether the second one
    // overwrote it.
    WriteFile(Downloads() / "site" / "page.html", "edited since");
    const ShownMessage question{"Content overwrite", UnzipQuestion(Downloads() / "site"),
                                MessageIcon::Question};

    // No leaves the existing folder untouched, edited file included.
    boxes.Answer(false);
    Unzip(*window);
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{question});
    EXPECT_EQ(ReadFile(Downloads() / "site" / "page.html"), "edited since");

    boxes.Clear();
    boxes.Answer(true);
    Unzip(*window);
    EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{question});
    EXPECT_EQ(ReadFile(Downloads() / "site" / "page.html"), "from the archive");
    EXPECT_EQ(window->Controls().statusLabel->text(), "Unzip completed successfully.");
}

TEST_F(ProcessingTest, ATargetThatIsNoFolderIsRefused) {
    MakeZip(folder / "site.zip", {{"page.html", "x"}});
    // A plain file sits where the target folder would go.
    WriteFile(Downloads() / "site", "a file where the folder would go");
    const auto window = Finished(folder / "site.zip", DecryptedArchive());
    // Yes to the overwrite question leads on to the folder creation, which fails with the warning
    // below.
    boxes.Answer(true);
    Unzip(*window);
    EXPECT_EQ(boxes.Shown(),
              (std::vector<ShownMessage>{
                  {"Content overwrite", UnzipQuestion(Downloads() / "site"),
                   MessageIcon::Question},
                  {"Folder error", "Unable to create target folder.", MessageIcon::Warning}}));
    // The file in the way is left intact, and the status keeps the decryption result line.
    EXPECT_EQ(ReadFile(Downloads() / "site"), "a file where the folder would go");
    EXPECT_EQ(window->Controls().statusLabel->text(), "Decryption completed. Algorithm: AES-256");
}

}  // namespace
}  // namespace lockwarden::test
