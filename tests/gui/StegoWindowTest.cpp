// The steganography window in both modes: the state a user sees after each choice, the fit
// check, the hidden area and the click that moves it, and hiding and extracting for real.

#include "GuiTestSupport.h"
#include "stego/HiddenFile.h"
#include "stego/ui/StegoWindow.h"
#include "ui_StegoWindow.h"

#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

namespace lockwarden::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPatience = 60000;  // ms; only a hung job ever waits this long
// Recorded test pictures live under the vector directory the build passes in; tests copy them into
// the temporary folder first, so anything the window writes beside them lands there too.
const fs::path kStegoVectors = fs::path(LOCKWARDEN_VECTOR_DIR) / "stego";

// Each test gets fresh scripted message boxes, a scripted file chooser and an empty temporary
// folder. The boxes record what would be shown and hand back queued answers. The chooser returns
// queued paths and records each request's title and filters.
class StegoWindowTest : public testing::Test {
protected:
    // A 64 x 48 PNG: capacity 384 bytes at 1 bit with scattering, 1024 without.
    QString MakeCarrier(const std::string& name) {
        // Each channel is a gradient of x and y whose largest value stays below 256 (x * 4 reaches
        // 252, y * 5 reaches 235, x + y reaches 110), so no cast wraps and every run makes the
        // same picture.
        Image24 image = Image24::Create(64, 48);
        for (unsigned y = 0; y < 48; ++y) {
            for (unsigned x = 0; x < 64; ++x) {
                std::uint8_t* p = image.Pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 4);
                p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = static_cast<std::uint8_t>(x + y);
            }
        }
        // Written as PNG into the temporary folder; the returned text is the path a user would
        // have picked.
        WriteFile(folder / name, image.Encode(Image24::Format::PNG));
        return TextFromPath(folder / name);
    }

    QString MakeFile(const std::string& name, const std::string& content) {
        WriteFile(folder / name, content);
        return TextFromPath(folder / name);
    }

    // The answer is queued before the click because the browse button asks the chooser at once.
    // The load then runs while the window reports Busy, so the helper waits for that to end before
    // the test reads any field.
    void Choose(StegoWindow& window, QAbstractButton* browse, const QString& path) {
        chooser.answers.push_back(path);
        browse->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }, kPatience));
    }

    // For buttons that may start background work, such as generate, search and extract; the helper
    // returns as soon as Busy is false.
    void Click(StegoWindow& window, QAbstractButton* button) {
        button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }, kPatience));
    }

    // Only one of the two labels is shown at a time. isVisibleTo is measured against the label's
    // own window, so this works in tests that never show the window, where isVisible would be
    // false.
    static QString Status(Ui::StegoWindow& ui) {
        if (ui.statusGood->isVisibleTo(ui.statusGood->window())) return "good: " + ui.statusGood->text();
        return "bad: " + ui.statusBad->text();
    }

    ScriptedMessageBoxes boxes;
    ScriptedChooser chooser;
    TempDir folder;
};

// A result's path longer than its line is cut in the middle, never at its end: the file name
// stays in view, and the whole path is the tooltip and what a screen reader reads.
TEST_F(StegoWindowTest, ALongResultPathIsElidedInItsMiddle) {
    StegoWindow window(StegoWindowMode::Hide);
    Ui::StegoWindow& ui = window.Controls();
    // Shown and exposed so the status label has a real laid-out width, which the elision depends
    // on.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Two 120-character folder names make the path far longer than the status line can hold.
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
    fs::create_directories(folder / deep);
    Choose(window, ui.imageBrowse, MakeCarrier(deep + "/carrier.png"));
    Choose(window, ui.fileBrowse, MakeFile("secret.txt", "secret"));
    ui.password->setText("secret pass");
    ui.verify->setText("secret pass");
    Click(window, ui.generate);
    ASSERT_TRUE(boxes.Shown().empty());

    const QString path = TextFromPath(folder / deep / "carrier_steg.png");
    const QString whole = "Steganography image generated: " + path;
    const QString shown = ui.statusGood->text();
    EXPECT_TRUE(ui.statusGood->isVisible());
    // Only the first five characters of the path are required at the start; how much more fits
    // depends on the font.
    EXPECT_TRUE(shown.startsWith("Steganography image generated: " + path.left(5))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("carrier_steg.png")) << shown.toStdString();
    // U+2026 is the horizontal ellipsis, the mark left where the middle was cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The elided text, measured in the label's own font, fits within its contents width.
    EXPECT_LE(ui.statusGood->fontMetrics().horizontalAdvance(shown),
              ui.statusGood->contentsRect().width());
    EXPECT_EQ(ui.statusGood->toolTip(), path);
    EXPECT_EQ(ui.statusGood->accessibleName(), whole);
}

TEST_F(StegoWindowTest, HideModeFitCheckAreaAndGenerate) {
    StegoWindow window(StegoWindowMode::Hide);
    Ui::StegoWindow& ui = window.Controls();
    // Before any picture is chosen, the options are off but already set to 1 bit with maximum
    // scattering, which the gauge rates 6. The controls used only for extracting are hidden.
    EXPECT_EQ(window.windowTitle(), "Steganography - Hide a file inside an image");
    EXPECT_TRUE(ui.search->isHidden());
    EXPECT_TRUE(ui.extract->isHidden());
    EXPECT_FALSE(ui.password->isEnabled());
    EXPECT_FALSE(ui.bits1->isEnabled());
    EXPECT_TRUE(ui.bits1->isChecked());
    EXPECT_TRUE(ui.maxScattering->isChecked());
    EXPECT_EQ(ui.gauge->value(), 6);

    Choose(window, ui.imageBrowse, MakeCarrier("carrier.png"));
    // One browse makes one request, and its title and filter list are checked.
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Select image file");
    EXPECT_EQ(chooser.requests[0].filters,
              (std::vector<FileFilter>{{"Images", "*.bmp;*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.tga;*.gif"}}));
    EXPECT_EQ(ui.resolution->text(), "64 x 48 pixels");
    // 384 is the 1-bit scattered capacity of the 64 x 48 carrier made above; choosing a picture
    // also enables the other options.
    EXPECT_EQ(ui.capacity->text(), "384 bytes");
    EXPECT_TRUE(ui.bits2->isEnabled());
    EXPECT_TRUE(ui.toBmp->isEnabled());

    // A 65-character name is refused and leaves the field as it was.
    Choose(window, ui.fileBrowse, MakeFile(std::string(61, 'n') + ".txt", "x"));
    // The refusal shows one error box, and nothing is put in the file field.
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"File name error", "File name length should be maximum 64 characters",
                                  MessageIcon::Error}}));
    EXPECT_EQ(ui.filePath->text(), "");
    boxes.Clear();

    // 222 + 162 equals the capacity of 384: it does not fit.
    Choose(window, ui.fileBrowse, MakeFile("secret.txt", PatternBytes(222)));
    // The size is shown even though the file does not fit, while the password and generate stay
    // off.
    EXPECT_EQ(ui.fileSize->text(), "222 bytes");
    EXPECT_EQ(Status(ui), "bad: Not enough capacity to hide this file");
    EXPECT_FALSE(ui.password->isEnabled());
    EXPECT_FALSE(ui.generate->isEnabled());
    // help2 goes with the not-enough message; help1 takes its place once the file fits, as below.
    EXPECT_TRUE(ui.help2->isVisibleTo(&window));
    EXPECT_FALSE(ui.help1->isVisibleTo(&window));

    ui.maxScattering->click();  // 1 bit without scattering: 1024 bytes
    EXPECT_EQ(ui.capacity->text(), "1024 bytes");
    // Turning scattering off lowers the gauge from 6 to 5 while capacity rises to 1024, so 384
    // bytes now fit.
    EXPECT_EQ(ui.gauge->value(), 5);
    EXPECT_EQ(Status(ui), "good: Enough capacity to hide this file");
    EXPECT_TRUE(ui.password->isEnabled());
    EXPECT_TRUE(ui.generate->isEnabled());
    EXPECT_TRUE(ui.help1->isVisibleTo(&window));
    // (222 + 162) * 3 / 64 = 18 rows: the area may start up to row 48 - 18 - 1.
    EXPECT_EQ(window.HighestStartRow(), 29);

    // Showing the area turns the status into an instruction and starts a preview. The clicks below
    // wait for that preview so the label holds the picture they aim at.
    ui.hiddenArea->click();
    EXPECT_TRUE(window.AreaShown());
    EXPECT_EQ(Status(ui), "good: Click on image to change hidden area");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PreviewPending(); }, kPatience));
    // A click near the top of the picture moves the area as high as it may go; one lower
    // down starts it at the clicked line counted from the bottom.
    const int top = ui.preview->contentsRect().top() +
                    (ui.preview->contentsRect().height() - ui.preview->pixmap().height()) / 2;
    const int shownHeight = ui.preview->pixmap().height();
    // The picture is centred vertically in the label, so its top is the contents top plus half the
    // spare height. A click just below that top names a start row above 29, so the area is held at
    // 29.
    QTest::mouseClick(ui.preview, Qt::LeftButton, {}, QPoint(100, top + 1));
    EXPECT_EQ(window.StartRow(), 29u);
    QTest::mouseClick(ui.preview, Qt::LeftButton, {}, QPoint(100, top + shownHeight * 3 / 4));
    const unsigned clicked = window.StartRow();
    EXPECT_GT(clicked, 0u);
    EXPECT_LT(clicked, 29u);
    EXPECT_NEAR(clicked, 48 / 4, 2);

    // Generating with refused passwords, then for real from the chosen row.
    struct Attempt {
        // Each attempt holds the two typed passwords and the single warning box they must bring
        // up.
        QString password, verify;
        ShownMessage box;
    };
    // An empty password, one of 4 characters (below the minimum of 5), and two that differ by one
    // letter. Each is refused with its own warning.
    for (const auto& a : {Attempt{"", "", {"Password is required",
                                           "Please enter the password to encrypt the file inside the image.",
                                           MessageIcon::Warning}},
                          Attempt{"abcd", "abcd", {"Password length",
                                                   "Password length should be at least 5 characters.",
                                                   MessageIcon::Warning}},
                          Attempt{"secret pass", "secret past",
                                  {"Passwords don't match",
                                   "The two passwords don't match.\r\nFields Password and Verify",
                                   MessageIcon::Warning}}}) {
        ui.password->setText(a.password);
        ui.verify->setText(a.verify);
        Click(window, ui.generate);
        EXPECT_EQ(boxes.Shown(), std::vector<ShownMessage>{a.box});
        boxes.Clear();
    }
    ui.password->setText("secret pass");
    ui.verify->setText("secret pass");
    // The valid pair writes the picture beside the carrier, under the carrier's name with _steg
    // added.
    Click(window, ui.generate);
    EXPECT_TRUE(boxes.Shown().empty());
    // The result names the picture it wrote.
    EXPECT_EQ(Status(ui), "good: Steganography image generated: " +
                              TextFromPath(folder / "carrier_steg.png"));
    EXPECT_FALSE(ui.pixelsDiff->text().isEmpty());

    // The written picture is read back outside the window; the limit is given in bytes, the MiB
    // value shifted left by 20.
    const Image24 written = LoadStegoImage(folder / "carrier_steg.png", kDefaultImageLimitMiB << 20);
    // A search with the key derived from the same password must find the file the window hid.
    const auto found = SearchHiddenFile(written, DeriveStegoKey("secret pass"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "secret.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->content.data()), found->content.size()),
              PatternBytes(222));
    // The stored start row equals the one the second click chose, and the mode is 1 bit without
    // scattering, as set by the earlier click on maxScattering.
    EXPECT_EQ(found->startRow, clicked);
    EXPECT_EQ(found->mode, (StegoMode{1, false}));

    // A new level puts the area back at row 0.
    ui.bits2->click();
    // Changing the bit level resets the area to row 0, and 2 bits without scattering rates 3 on
    // the gauge.
    EXPECT_EQ(window.StartRow(), 0u);
    EXPECT_EQ(ui.gauge->value(), 3);

    // The new level started an area preview: the window closes, scrubbing the fields, once
    // that has ended.
    window.reject();
    // Closing overwrites both password fields with 56 'Z' characters, but only once the preview
    // started by the bit change has ended. That is why the test waits instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.password->text() == QString(56, 'Z'); }, 60000));
    EXPECT_EQ(ui.verify->text(), QString(56, 'Z'));
}

// The picture can be named three ways, and each loads it the same: chosen, typed (Enter) or
// dropped on the window.
TEST_F(StegoWindowTest, APictureTypedOrDroppedLoadsLikeAChosenOne) {
    const QString typed = MakeCarrier("typed.png");
    const QString dropped = MakeCarrier("dropped.png");
    StegoWindow window(StegoWindowMode::Hide);
    Ui::StegoWindow& ui = window.Controls();
    // The size at opening, compared at the end with the size after two loads.
    const QSize opened = window.size();

    EXPECT_FALSE(ui.imagePath->isReadOnly());
    // The path field is editable, and Enter in it starts the same load as browsing.
    ui.imagePath->setText(typed);
    QTest::keyClick(ui.imagePath, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }, kPatience));
    EXPECT_EQ(ui.resolution->text(), "64 x 48 pixels");
    EXPECT_EQ(ui.capacity->text(), "384 bytes");

    // Cleared so the drop must fill it again for the check below to pass.
    ui.resolution->clear();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    // The window must accept the drag of a local file's URL on entry; the drop then loads that
    // file and puts its path in the field.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Busy(); }, kPatience));
    EXPECT_EQ(ui.imagePath->text(), dropped);
    EXPECT_EQ(ui.resolution->text(), "64 x 48 pixels");
    // Neither typing nor dropping asked the chooser or showed a box.
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(boxes.Shown().empty());

    // Nothing that came and went changed the window's size, and the gauge says what it shows.
    EXPECT_EQ(window.size(), opened);
    // Equal minimum and maximum sizes keep the window fixed in size.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(ui.gaugeLabel->text(), "Stealth");
    EXPECT_FALSE(ui.gauge->toolTip().isEmpty());
}

// The help texts as mended: "The image has", "or change".
TEST_F(StegoWindowTest, HelpTextsReadCorrectly) {
    StegoWindow window(StegoWindowMode::Hide);
    Ui::StegoWindow& ui = window.Controls();
    ui.help1->click();
    ui.help4->click();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("The image has enough capacity to hide the file."));
    EXPECT_TRUE(boxes.Shown()[1].text.endsWith(
        "Please select another image or change the password."));
}

TEST_F(StegoWindowTest, ExtractModeSearchesThenExtracts) {
    // Copied into the temporary folder, where the extracted file is later written beside it.
    fs::copy_file(kStegoVectors / "scatter2_row2.png", folder / "holder.png");
    StegoWindow window(StegoWindowMode::Extract);
    Ui::StegoWindow& ui = window.Controls();
    EXPECT_EQ(window.windowTitle(), "Steganography - Extract hidden file from an image");
    EXPECT_EQ(ui.fileGroup->title(), "Hidden file");
    EXPECT_TRUE(ui.generate->isHidden());
    EXPECT_TRUE(ui.fileBrowse->isHidden());
    // One password is asked for; a second field would suggest a new one is being made.
    EXPECT_TRUE(ui.verify->isHidden());
    EXPECT_TRUE(ui.verifyLabel->isHidden());

    Choose(window, ui.imageBrowse, TextFromPath(folder / "holder.png"));
    // Extracting offers only PNG and BMP pictures, unlike hiding.
    EXPECT_EQ(chooser.requests.back().filters,
              (std::vector<FileFilter>{{"Images (*.png, *.bmp)", "*.png;*.bmp"}}));
    EXPECT_EQ(ui.resolution->text(), "40 x 40 pixels");
    // Extract mode neither shows nor uses a capacity. Search is available at once; extract only
    // after a search has found something.
    EXPECT_EQ(ui.capacity->text(), "");
    EXPECT_FALSE(ui.capacity->isEnabled());
    EXPECT_TRUE(ui.search->isEnabled());
    EXPECT_FALSE(ui.extract->isEnabled());

    // A wrong password finds nothing, keeps extract off and shows help4.
    ui.password->setText("wrong password");
    Click(window, ui.search);
    EXPECT_EQ(Status(ui), "bad: No hidden file found");
    EXPECT_FALSE(ui.extract->isEnabled());
    EXPECT_TRUE(ui.help4->isVisibleTo(&window));

    // With the right password, the search fills in the stored name and size. It also sets the
    // options to the mode it found: 2 bits with scattering, which the gauge rates 4.
    ui.password->setText("scattered two");
    Click(window, ui.search);
    EXPECT_EQ(Status(ui), "good: Hidden file found");
    EXPECT_TRUE(ui.extract->isEnabled());
    EXPECT_EQ(ui.filePath->text(), "s2.txt");
    EXPECT_EQ(ui.fileSize->text(), "77 bytes");
    EXPECT_TRUE(ui.bits2->isChecked());
    EXPECT_TRUE(ui.maxScattering->isChecked());
    EXPECT_EQ(ui.gauge->value(), 4);
    EXPECT_TRUE(ui.help3->isVisibleTo(&window));
    EXPECT_FALSE(ui.help4->isVisibleTo(&window));

    // The file is written beside the picture under its stored name, holding the 77 hidden bytes.
    Click(window, ui.extract);
    EXPECT_EQ(Status(ui),
              "good: Hidden file successfully extracted: " + TextFromPath(folder / "s2.txt"));
    EXPECT_EQ(ReadFile(folder / "s2.txt"), PatternBytes(77));

    // Again over the extracted file: No keeps it as it is.
    WriteFile(folder / "s2.txt", "changed");
    // The overwrite question is answered No, so the changed file stays as it is.
    boxes.Answer(false);
    Click(window, ui.extract);
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"File overwrite",
                                  "Overwrite file ?\r\n" + TextFromPath(folder / "s2.txt"),
                                  MessageIcon::Question}}));
    EXPECT_EQ(ReadFile(folder / "s2.txt"), "changed");

    // Closing while a search runs stops it and closes once it has stopped.
    window.show();
    // The search is started without waiting, so the window is still Busy when reject is called.
    ui.search->click();
    ASSERT_TRUE(window.Busy());
    window.reject();
    // A busy window stays visible after reject until the search has stopped. Then it closes, and
    // the password field is scrubbed as after any close.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kPatience));
    EXPECT_FALSE(window.Busy());
    EXPECT_EQ(ui.password->text(), QString(56, 'Z'));
}

TEST_F(StegoWindowTest, HostileHiddenNameIsNotWritten) {
    fs::create_directory(folder / "pictures");
    // The stored name in this picture must not be written. The picture sits in its own subfolder,
    // so anything written beside or above it would show.
    fs::copy_file(kStegoVectors / "hostile_name.png", folder / "pictures" / "hostile.png");
    StegoWindow window(StegoWindowMode::Extract);
    Ui::StegoWindow& ui = window.Controls();
    Choose(window, ui.imageBrowse, TextFromPath(folder / "pictures" / "hostile.png"));
    ui.password->setText("hostile name");
    Click(window, ui.search);
    EXPECT_EQ(Status(ui), "good: Hidden file found");
    Click(window, ui.extract);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].title, "No hidden file extracted");
    // After the refusal box, the temporary folder holds only the pictures subfolder, and the
    // picture is still in it.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"pictures"});
    EXPECT_EQ(fs::directory_iterator(folder / "pictures")->path().filename(), "hostile.png");
}

TEST_F(StegoWindowTest, UnreadableImageIsReported) {
    StegoWindow window(StegoWindowMode::Hide);
    Ui::StegoWindow& ui = window.Controls();
    // A text file with a .png name fails to decode: an error box, no resolution, and the options
    // left off.
    Choose(window, ui.imageBrowse, MakeFile("text.png", "not a picture"));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].title, "Image error");
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("Error loading image."));
    EXPECT_EQ(ui.resolution->text(), "");
    EXPECT_FALSE(ui.bits1->isEnabled());
    boxes.Clear();
    // A path that does not exist gets its own error.
    Choose(window, ui.imageBrowse, TextFromPath(folder / "missing.png"));
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownMessage>{
                                 {"File not found", "File not found.\r\nThe selected image file doesn't exist.",
                                  MessageIcon::Error}}));
}

// A picture whose header claims 30000 x 30000 pixels is refused before it is decoded, with the
// reason; the window stays as it was.
TEST_F(StegoWindowTest, PictureThatClaimsTooManyPixelsIsRefused) {
    fs::copy_file(kStegoVectors / "lying_30000.png", folder / "lying.png");
    // Both modes refuse the same way. The 2575 MiB in the message matches 30000 x 30000 pixels at
    // 3 bytes each: 2,700,000,000 bytes divided by 1,048,576, rounded up.
    for (const auto mode : {StegoWindowMode::Hide, StegoWindowMode::Extract}) {
        StegoWindow window(mode);
        Ui::StegoWindow& ui = window.Controls();
        boxes.Clear();
        Choose(window, ui.imageBrowse, TextFromPath(folder / "lying.png"));
        EXPECT_EQ(boxes.Shown(),
                  (std::vector<ShownMessage>{
                      {"Image error",
                       "Error loading image.\r\nthe picture is 30000 x 30000 pixels: loading it "
                       "would take 2575 MiB of memory, more than the 600 MiB allowed (ImageLimitMiB "
                       "in Settings/lockwarden.ini)",
                       MessageIcon::Error}}));
        // The refusal leaves the resolution empty, as before the choice.
        EXPECT_EQ(ui.resolution->text(), "");
    }
}

}  // namespace
}  // namespace lockwarden::test
