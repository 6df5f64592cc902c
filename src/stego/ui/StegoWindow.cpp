/*
 * Runs a window that either hides a file inside a picture or searches a picture for a hidden file
 * and extracts it, depending on the mode it was opened in. Work on files runs as jobs through
 * runner_: RunJob counts them in busy_ and disables the control panel, and each job returns a
 * Finish closure that the end callback runs to apply its results to the window. LoadImage and
 * ChooseFileToHide set imageLoaded_, fileLoaded_, sizes and capacity_ before calling
 * RefreshStegoWindow, which enables controls and rewrites the status from that state.
 * previewGeneration_ numbers area previews so only the latest one is shown, and done waits for all
 * jobs to end before closing.
 */
#include "stego/ui/StegoWindow.h"

#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/Password.h"
#include "platform/PosixFile.h"
#include "platform/Settings.h"
#include "platform/Utf8.h"
#include "platform/ui/EditText.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PasswordFields.h"
#include "platform/ui/Sound.h"
#include "ui_StegoWindow.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

// The box the preview is fitted into, in pixels; LoadImage and RequestAreaPreview both scale
// pictures to fit it.
constexpr int kPreviewWidth = 412;
constexpr int kPreviewHeight = 458;
const QColor kGoodColour(53, 158, 58);
const QColor kBadColour(192, 62, 62);

// The four help texts are indexed by ShowHelp in this order, so help button 1 shows kHelpFits and
// button 4 shows kHelpNotFound.
const char kHelpFits[] =
    "The image has enough capacity to hide the file.\r\n\r\nPlease enter the password and press "
    "'Generate steganography image' button to hide the file inside the image. This generates a "
    "new image in PNG format with the hidden file (AES-256 encryption).\r\nCheck 'BMP' option to "
    "generate the new image in BMP format.";
const char kHelpDoesNotFit[] =
    "There isn't enough capacity on the image to hide this file.\r\n\r\nYou have three options:"
    "\r\n- Select another image with more resolution to get more capacity.\r\n- Select a smaller "
    "file to hide.\r\n- You can reduce the obfuscation level.";
const char kHelpFound[] =
    "The image contains a hidden file.\r\n\r\nPlease press 'Extract hidden file' button to "
    "extract the hidden file.";
const char kHelpNotFound[] =
    "You are using a wrong password or the image doesn't contain a hidden file.\r\n\r\nNo hidden "
    "file found inside this image using this password.\r\nPlease select another image or change "
    "the password.";

// Treats the bytes as UTF-8, which is what QString::fromStdString expects.
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The designed text, and the system's reason on a line of its own where there is one.
QString WithReason(const StegoError& error) {
    QString text = Text(error.what());
    if (!error.Reason().empty()) text += "\r\n" + Text(error.Reason());
    return text;
}

// Read at each load, so that a changed setting counts without reopening the window.
std::uint64_t ImageLimit() { return ImageMemoryLimit(Settings::Current()); }

}  // namespace

// Image24 counts rows from the bottom while QImage counts them from the top, so output row y reads
// source row Height() - 1 - y: with a height of 3, y = 0 reads row 2. Each source row is walked
// three bytes at a time from Pixel(0, row), so the padding at its end is never read. The channels
// are reordered through kRed, kGreen and kBlue into RGB888; an empty image gives a 0 x 0 QImage.
QImage ToQImage(const Image24& image) {
    QImage out(static_cast<int>(image.Width()), static_cast<int>(image.Height()),
               QImage::Format_RGB888);
    for (unsigned y = 0; y < image.Height(); ++y) {
        const std::uint8_t* in = image.Pixel(0, image.Height() - 1 - y);
        uchar* line = out.scanLine(static_cast<int>(y));
        for (unsigned x = 0; x < image.Width(); ++x, in += 3) {
            line[3 * x] = in[Image24::kRed];
            line[3 * x + 1] = in[Image24::kGreen];
            line[3 * x + 2] = in[Image24::kBlue];
        }
    }
    return out;
}

StegoWindow::StegoWindow(StegoWindowMode mode, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::StegoWindow>()), mode_(mode) {
    // The generated widgets must exist before SetUpControls touches any of them.
    ui_->setupUi(this);
    SetUpControls();
}

StegoWindow::~StegoWindow() = default;

void StegoWindow::SetUpControls() {
    Ui::StegoWindow& ui = *ui_;
    ui.hiddenArea->setToolTip("Show the area where the file will be hidden");
    ui.toBmp->setToolTip("Save original image as BMP");
    ui.search->setToolTip("Search a hidden file inside the image");
    ui.capacity->setToolTip(
        "Show the capacity of storage of this image for the current obfuscation level");
    ui.pixelsDiff->setToolTip("Show the level of pixels alteration (lower is better)");

    // Hide mode drops the search and extract buttons; extract mode drops everything used to choose
    // and hide a file, and only shows capacity and pixel alteration without letting them be used.
    const bool hide = mode_ == StegoWindowMode::Hide;
    if (hide) {
        setWindowTitle("Steganography - Hide a file inside an image");
        ui.search->hide();
        ui.extract->hide();
    } else {
        setWindowTitle("Steganography - Extract hidden file from an image");
        ui.fileBrowse->hide();
        ui.generate->hide();
        ui.bmp->hide();
        ui.toBmp->hide();
        ui.hiddenArea->hide();
        ui.capacity->setEnabled(false);
        ui.pixelsDiff->setEnabled(false);
        ui.fileGroup->setTitle("Hidden file");
        // A search or an extraction asks for the password once: a second field would only
        // suggest a new one is being made.
        ui.verify->hide();
        ui.verifyLabel->hide();
    }
    ui.filePath->setReadOnly(true);
    // A path may be typed or pasted as well as chosen, and a picture dropped on the window.
    connect(ui.imagePath, &QLineEdit::returnPressed, this, [this] {
        // Refused while a job runs, so pressing Enter cannot start a second load over the first.
        if (!Busy() && !ui_->imagePath->text().isEmpty()) LoadImage(ui_->imagePath->text());
    });
    setAcceptDrops(true);
    ui.gauge->setToolTip("How hard the hidden file is to detect: the fuller, the better");
    // Long paths in the status lines must not widen the window: it keeps its size.
    for (QLabel* status : {ui.statusGood, ui.statusBad}) {
        status->setSizePolicy(QSizePolicy::Ignored, status->sizePolicy().verticalPolicy());
        // Through the filter each resize of the visible status line calls FitStatus again.
        status->installEventFilter(this);
    }

    const QIcon help = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    for (QToolButton* button : {ui.help1, ui.help2, ui.help3, ui.help4}) {
        button->setIcon(help);
        // Help buttons appear only once ShowHelpButton reports a result that has a help text.
        button->hide();
    }
    const QIcon browse = style()->standardIcon(QStyle::SP_DirOpenIcon);
    ui.imageBrowse->setIcon(browse);
    ui.fileBrowse->setIcon(browse);
    // The good line is green and the bad one red, both on white; ShowStatus picks which one is
    // shown.
    for (auto [label, colour] : {std::pair{ui.statusGood, kGoodColour}, std::pair{ui.statusBad, kBadColour}}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    // What comes and goes keeps its room, so the window can keep its size.
    for (QWidget* coming : std::initializer_list<QWidget*>{ui.progress, ui.cancel}) {
        QSizePolicy policy = coming->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        coming->setSizePolicy(policy);
    }
    ui.statusGood->hide();
    ui.progress->hide();
    ui.cancel->hide();

    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.password, ui.verify, ui.hidePassword, ui.bits1, ui.bits2, ui.bits4,
             ui.maxScattering, ui.bmp, ui.generate, ui.search, ui.extract, ui.toBmp,
             ui.hiddenArea}) {
        // Nothing can act until RefreshStegoWindow finds an image, and in hide mode a file as
        // well.
        w->setEnabled(false);
    }
    // The starting level is 1 bit with scattering, which SetGauge shows as 6, the fullest gauge.
    ui.bits1->setChecked(true);
    ui.maxScattering->setChecked(true);
    HidePasswordsWith(ui.hidePassword, {ui.password, ui.verify}, setting::kHideStegoPassword);
    ui.imagePath->setMaxLength(kPathFieldCharacters);
    ui.filePath->setMaxLength(kPathFieldCharacters);
    ui.password->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    ui.verify->setMaxLength(static_cast<int>(kPasswordFieldCharacters));
    // Clicks on the preview go to PreviewClicked through eventFilter.
    ui.preview->installEventFilter(this);
    SetGauge();

    connect(ui.imageBrowse, &QToolButton::clicked, this, &StegoWindow::ChooseImage);
    connect(ui.fileBrowse, &QToolButton::clicked, this, &StegoWindow::ChooseFileToHide);
    for (QAbstractButton* level : std::initializer_list<QAbstractButton*>{
             ui.bits1, ui.bits2, ui.bits4, ui.maxScattering}) {
        connect(level, &QAbstractButton::clicked, this, &StegoWindow::LevelChanged);
    }
    connect(ui.generate, &QPushButton::clicked, this, &StegoWindow::GenerateClicked);
    connect(ui.hiddenArea, &QPushButton::clicked, this, &StegoWindow::HiddenAreaClicked);
    connect(ui.toBmp, &QPushButton::clicked, this, &StegoWindow::SaveAsBmpClicked);
    connect(ui.search, &QPushButton::clicked, this, [this] { SearchClicked(false); });
    connect(ui.extract, &QPushButton::clicked, this, [this] { SearchClicked(true); });
    // The cancel button stops every job of the runner, area previews included, not only the one
    // the progress bar shows.
    connect(ui.cancel, &QPushButton::clicked, &runner_, &BackgroundRunner::CancelAll);
    connect(ui.close, &QPushButton::clicked, this, &QDialog::reject);
    int number = 1;
    for (QToolButton* button : {ui.help1, ui.help2, ui.help3, ui.help4}) {
        // number is captured by value, so each button keeps the number it had in the loop: help1
        // shows text 1, help4 text 4.
        connect(button, &QToolButton::clicked, this, [this, number] { ShowHelp(number); });
        ++number;
    }
    ui.imageBrowse->setFocus();
    // The window keeps the size it opens with: shown and hidden status lines, help buttons and
    // the progress bar must not make it jump under the mouse.
    setFixedSize(sizeHint());
}

void StegoWindow::done(int result) {
    // A running job is told to stop, and the window closes when it has: nothing it writes is
    // left half done, and the window keeps answering meanwhile (saving a large PNG cannot be
    // interrupted).
    runner_.CancelAll();
    // std::exchange returns the old flag, so only the first call schedules the close; later calls
    // while waiting only ask the jobs to stop again.
    if (std::exchange(closing_, true)) return;
    runner_.WhenIdle([this, result] {
        closing_ = false;
        // The fields are overwritten with a string as long as they may hold before the dialog
        // ends.
        const QString overwrite(static_cast<int>(kPasswordFieldCharacters), 'Z');
        ui_->password->setText(overwrite);
        ui_->verify->setText(overwrite);
        QDialog::done(result);
    });
}

// busy_ counts jobs that overlap: with two jobs running, the end of the first leaves busy_ at 1
// and the panel stays disabled. The Finish a job returns is only run when the job was neither
// failed nor cancelled and the window is not closing.
void StegoWindow::RunJob(Work work) {
    ++busy_;
    SetBusy(true);
    runner_.Run(
        [work = std::move(work)](const JobContext& job) { return work(job.Progress()); },
        [this](const JobEnd& end, const Finish& finish) {
            --busy_;
            SetBusy(busy_ > 0);
            // A window on its way out shows nothing more.
            if (closing_) return;
            if (end.error) {
                // Unexpected here; reported rather than lost.
                QString text = QStringLiteral("unknown failure");
                try {
                    std::rethrow_exception(end.error);
                } catch (const std::exception& e) {
                    text = Text(e.what());
                } catch (...) {
                }
                MessageBox::Error(this, "Error", text);
            } else if (end.cancelled) {
                // A cancelled job leaves an empty red status line, hiding whatever success was
                // shown before.
                ShowStatus("", false);
            } else if (finish) {
                finish();
            }
        },
        {.progress = [this](std::uint64_t done, std::uint64_t total) {
            ui_->progress->setRange(0, 100);
            // A percentage of the job: 50 of 200 done shows 25; a total of zero shows 0 instead of
            // dividing by it.
            ui_->progress->setValue(total == 0 ? 0 : static_cast<int>(done * 100 / total));
        }});
}

void StegoWindow::SetBusy(bool busy) {
    // The panel, not each control: controls the state has disabled stay disabled after it.
    ui_->controls->setEnabled(!busy);
    ui_->progress->setVisible(busy);
    ui_->cancel->setVisible(busy);
    // A range of 0 to 0 makes the bar a busy indicator; the progress callback resets it to 0 to
    // 100.
    ui_->progress->setRange(0, 0);  // moving until the first figure arrives
}

bool StegoWindow::AskOverwrite(const fs::path& target) {
    return MessageBox::Ask(this, "File overwrite", "Overwrite file ?\r\n" + TextFromPath(target));
}

// Only one of the two status lines is visible at a time. The text and path are kept in statusText_
// and statusPath_ so FitStatus can shorten them again at each resize.
void StegoWindow::ShowStatus(const QString& text, bool good, const fs::path& written) {
    QLabel* shown = good ? ui_->statusGood : ui_->statusBad;
    QLabel* hidden = good ? ui_->statusBad : ui_->statusGood;
    // A result names the file it wrote; the line may be too short for a long path, so the
    // whole of it is also the tooltip.
    statusPath_ = written.empty() ? QString() : TextFromPath(written);
    statusText_ = statusPath_.isEmpty() ? text : text + ": " + statusPath_;
    shown->setToolTip(statusPath_);
    // A screen reader reads the whole result, whatever the line has room for.
    shown->setAccessibleName(statusText_);
    hidden->hide();
    shown->show();
    FitStatus();
}

void StegoWindow::FitStatus() {
    QLabel* shown = ui_->statusBad->isHidden() ? ui_->statusGood : ui_->statusBad;
    // Until the window is on the screen the line has no width of its own: the first resize
    // fits it.
    if (statusPath_.isEmpty() || !shown->isVisible()) {
        shown->setText(statusText_);
        return;
    }
    // The part of the text before the path, such as "Hidden file successfully extracted: ".
    const QString head = statusText_.left(statusText_.size() - statusPath_.size());
    const QFontMetrics metrics = shown->fontMetrics();
    const int room = shown->contentsRect().width() - 2 * shown->margin() -
                     metrics.horizontalAdvance(head);
    // The file's name is what the user looks for: the folders give way first, and the name is
    // cut only when it alone is wider than the line.
    const qsizetype slash = statusPath_.lastIndexOf(QLatin1Char('/')) + 1;
    const QString name = statusPath_.mid(slash);
    const int nameWidth = metrics.horizontalAdvance(name);
    QString path;
    // With 300 pixels of room and a 120-pixel name, the folders are elided to 180 pixels and the
    // name follows in full; when the name itself is wider than the room, the whole path is elided
    // in the middle, to no less than zero.
    if (metrics.horizontalAdvance(statusPath_) <= room) {
        path = statusPath_;
    } else if (nameWidth < room) {
        path = metrics.elidedText(statusPath_.left(slash), Qt::ElideMiddle, room - nameWidth) + name;
    } else {
        path = metrics.elidedText(statusPath_, Qt::ElideMiddle, std::max(room, 0));
    }
    shown->setText(head + path);
}

void StegoWindow::ShowHelpButton(int number, bool shown) {
    // Numbers run from 1 to 4, matching help1 to help4 and ShowHelp's texts.
    QToolButton* buttons[] = {ui_->help1, ui_->help2, ui_->help3, ui_->help4};
    buttons[number - 1]->setVisible(shown);
}

void StegoWindow::ShowHelp(int number) {
    static const char* const texts[] = {kHelpFits, kHelpDoesNotFit, kHelpFound, kHelpNotFound};
    MessageBox::Information(this, "Help", texts[number - 1]);
}

// The message goes to standard output as well as to a box; chosen only changes whether the loading
// error ends with a period.
void StegoWindow::ShowImageFailure(const StegoError& error, bool chosen) {
    std::cout << error.what() << std::endl;
    switch (error.GetKind()) {
        case StegoError::Kind::ImageMissing:
            MessageBox::Error(this, "File not found", Text(error.what()));
            break;
        case StegoError::Kind::ImageUnreadable: {
            QString text = chosen ? "Error loading image." : "Error loading image";
            if (!error.Reason().empty()) text += "\r\n" + Text(error.Reason());
            MessageBox::Error(this, "Image error", text);
            break;
        }
        default:
            MessageBox::Error(this, "Error", WithReason(error));
    }
}

void StegoWindow::ChooseImage() {
    ChooserRequest request;
    request.title = "Select image file";
    if (mode_ == StegoWindowMode::Hide) {
        // Hiding reads many picture formats; searching offers only PNG and BMP, the two formats
        // the hiding writes.
        request.filters = {{"Images", "*.bmp;*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.tga;*.gif"}};
    } else {
        request.filters = {{"Images (*.png, *.bmp)", "*.png;*.bmp"}};
    }
    const auto chosen = ChooseFile(this, request);
    if (!chosen) return;
    LoadImage(*chosen);
}

void StegoWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Only the first dropped item is looked at, and it must be a local file; dropEvent checks
    // again since the state may change between drag and drop.
    if (!Busy() && data->hasUrls() && data->urls().constFirst().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void StegoWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (Busy() || urls.isEmpty() || !urls.constFirst().isLocalFile()) return;
    event->acceptProposedAction();
    LoadImage(urls.constFirst().toLocalFile());
}

void StegoWindow::LoadImage(const QString& chosen) {
    ShowPath(ui_->imagePath, chosen);
    ui_->imagePath->selectAll();
    const fs::path path = PathFromText(chosen);
    const bool keep = mode_ == StegoWindowMode::Hide;
    // The memory limit is read here, when the job is made, and travels with it by value.
    RunJob([this, path, keep, limit = ImageLimit()](const ProgressCallback&) -> Finish {
        std::shared_ptr<Image24> image;
        try {
            // Image24 cannot be copied, so it is held through a shared_ptr that the Finish closure
            // and image_ can share.
            image = std::make_shared<Image24>(LoadStegoImage(path, limit));
        } catch (const StegoError& e) {
            // The error is copied into the closure and shown on the window once the job has ended.
            return [this, e] { ShowImageFailure(e, true); };
        }
        const ImageSize size =
            FitInBox(image->Width(), image->Height(), kPreviewWidth, kPreviewHeight);
        const Image24 scaled = image->Rescaled(size.width, size.height);
        QImage preview;
        // A failed rescale leaves the preview null; the finish step then reports an error but
        // still records the picture as loaded.
        if (scaled) preview = ToQImage(scaled);
        const unsigned width = image->Width(), height = image->Height();
        // The search reads the file again when it runs; only hiding keeps the pixels.
        if (!keep) image.reset();
        return [this, path, image, preview, width, height] {
            // Previews still being drawn show the picture this one replaces.
            ++previewGeneration_;
            imagePath_ = path;
            width_ = width;
            height_ = height;
            // Capacity and start row belong to the previous picture; in hide mode LevelChanged
            // computes them again for this one.
            capacity_ = 0;
            startRow_ = 0;
            imageLoaded_ = true;
            areaShown_ = false;
            image_ = image;
            areaPreview_ = QPixmap();
            if (preview.isNull()) {
                MessageBox::Error(this, "Image error", "Error loading image");
                originalPreview_ = QPixmap();
            } else {
                originalPreview_ = QPixmap::fromImage(preview);
            }
            ui_->preview->setPixmap(originalPreview_);
            if (mode_ == StegoWindowMode::Hide) {
                LevelChanged();
                return;
            }
            // Extraction stays off until a search on this picture finds a file.
            ui_->extract->setEnabled(false);
            RefreshStegoWindow();
        };
    });
}

// Runs on the window without a job: the file is only opened to check that it is regular and to
// read its size.
void StegoWindow::ChooseFileToHide() {
    ChooserRequest request;
    request.title = "Select file";
    request.filters = {{"All files", "*.*"}};
    const auto chosen = ChooseFile(this, request);
    if (!chosen) return;
    const fs::path path = PathFromText(*chosen);
    // The header keeps the name's bytes, at most 64 of them.
    if (path.filename().native().size() > kHiddenNameMaximum) {
        MessageBox::Error(this, "File name error", "File name length should be maximum 64 characters");
        return;
    }
    struct stat info {};
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY, &info);
    // An empty file, or one that cannot be opened as a regular file, is refused alike.
    if (!fd.Valid() || info.st_size <= 0) {
        MessageBox::Error(this, "File size error", "Invalid file size");
        return;
    }
    if (static_cast<std::uint64_t>(info.st_size) > LargestHiddenFile()) {
        MessageBox::Error(this, "File size error",
                          QString("The file is too large to hide: at most %1 bytes can be hidden.")
                              .arg(LargestHiddenFile()));
        return;
    }
    filePath_ = path;
    fileSize_ = static_cast<std::uint64_t>(info.st_size);
    startRow_ = 0;
    fileLoaded_ = true;
    ShowPath(ui_->filePath, *chosen);
    RefreshStegoWindow();
}

void StegoWindow::LevelChanged() {
    Ui::StegoWindow& ui = *ui_;
    // bits1 gives 1; bits4 without bits2 gives 4; every other case gives 2.
    level_.bits = ui.bits1->isChecked() ? 1 : (ui.bits4->isChecked() && !ui.bits2->isChecked() ? 4 : 2);
    level_.scattering = ui.maxScattering->isChecked();
    // The area starts over at the bottom, since its height depends on the level.
    startRow_ = 0;
    capacity_ = ImageCapacity(width_, height_, level_);
    RefreshStegoWindow();
}

void StegoWindow::SetGauge() {
    const Ui::StegoWindow& ui = *ui_;
    const bool scattered = ui.maxScattering->isChecked();
    // The gauge runs from 6 for 1 bit with scattering down to 1 for 4 bits without; 2 and 1 are
    // reached when neither 1 nor 2 bits is checked.
    int value = scattered ? 2 : 1;  // 4 bits
    if (ui.bits1->isChecked()) value = scattered ? 6 : 5;
    if (ui.bits2->isChecked()) value = scattered ? 4 : 3;
    ui_->gauge->setValue(value);
}

void StegoWindow::FitCheck() {
    fits_ = FileFits(fileSize_, capacity_);
    // highestStartRow_ is the highest row the area may start at and still hold the file;
    // PreviewClicked clamps clicks to it.
    highestStartRow_ = lockwarden::HighestStartRow(width_, height_, fileSize_, level_);
    if (fits_) {
        RequestAreaPreview();
    } else {
        areaShown_ = false;
    }
}

void StegoWindow::RequestAreaPreview() {
    if (!image_) return;
    // The job takes its own copy of image, size, level and start row, so later clicks cannot
    // change a preview while it is drawn.
    const int generation = ++previewGeneration_;
    ++previewsRunning_;
    runner_.Run(
        [this, generation, image = image_, size = fileSize_, level = level_,
         row = startRow_](const JobContext& job) {
            QImage preview;
            // Only the latest request is drawn: clicks come faster than a large picture scales.
            if (generation == previewGeneration_ && !job.StopAsked()) {
                const Image24 marked = MarkHiddenArea(*image, size, level, row, kPreviewWidth,
                                                      kPreviewHeight);
                if (marked) preview = ToQImage(marked);
            }
            return preview;
        },
        [this, generation](const JobEnd&, const QImage& preview) {
            // The count drops for every preview, even one whose result is thrown away because a
            // newer request or a new picture raised the generation.
            --previewsRunning_;
            if (generation != previewGeneration_ || preview.isNull()) return;
            areaPreview_ = QPixmap::fromImage(preview);
            ShowPreview();
        });
}

void StegoWindow::ShowPreview() {
    // The area is shown only once it is asked for and a marked preview has arrived; until then the
    // original stays.
    const bool area = areaShown_ && !areaPreview_.isNull();
    ui_->preview->setPixmap(area ? areaPreview_ : originalPreview_);
}

void StegoWindow::RefreshStegoWindow() {
    Ui::StegoWindow& ui = *ui_;
    if (mode_ == StegoWindowMode::Hide) {
        if (imageLoaded_) {
            for (QWidget* w : std::initializer_list<QWidget*>{ui.bits1, ui.bits2, ui.bits4,
                                                              ui.maxScattering, ui.toBmp}) {
                w->setEnabled(true);
            }
        }
        if (imageLoaded_ && fileLoaded_) {
            FitCheck();
            ShowStatus(fits_ ? "Enough capacity to hide this file"
                             : "Not enough capacity to hide this file",
                       fits_);
            ShowHelpButton(1, fits_);
            ShowHelpButton(2, !fits_);
            for (QWidget* w : std::initializer_list<QWidget*>{ui.password, ui.verify,
                                                              ui.hidePassword, ui.generate, ui.bmp,
                                                              ui.hiddenArea}) {
                // The password, generation and area controls follow the fit, so nothing can be
                // generated when the file does not fit.
                w->setEnabled(fits_);
            }
            if (fits_) ui.password->setFocus();
        }
    } else if (imageLoaded_) {
        ui.password->setEnabled(true);
        ui.search->setEnabled(true);
        ui.hidePassword->setEnabled(true);
        ui.password->setFocus();
    }
    SetGauge();
    if (imageLoaded_) {
        ui.resolution->setText(QString("%1 x %2 pixels").arg(width_).arg(height_));
        // A capacity of zero, as in extract mode where none is computed, leaves the field empty.
        ui.capacity->setText(capacity_ ? QString("%1 bytes").arg(capacity_) : QString());
    }
    if (fileLoaded_) {
        ui.fileSize->setText(fileSize_ ? QString("%1 bytes").arg(fileSize_) : QString());
    }
    if (imageLoaded_ && fileLoaded_) ShowPreview();
}

void StegoWindow::HiddenAreaClicked() {
    // Toggling refreshes first, so the status line set after it is not replaced by the capacity
    // message.
    areaShown_ = !areaShown_;
    RefreshStegoWindow();
    ShowStatus(areaShown_ ? "Click on image to change hidden area" : "", true);
}

bool StegoWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->preview && event->type() == QEvent::MouseButtonPress) {
        PreviewClicked(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        // Returning true keeps the click from reaching the label itself.
        return true;
    }
    if ((watched == ui_->statusGood || watched == ui_->statusBad) &&
        event->type() == QEvent::Resize && !static_cast<QWidget*>(watched)->isHidden()) {
        FitStatus();
    }
    return QDialog::eventFilter(watched, event);
}

void StegoWindow::PreviewClicked(int y) {
    if (!areaShown_ || !fits_ || Busy() || height_ == 0) return;
    const QPixmap shown = ui_->preview->pixmap();
    if (shown.isNull()) return;
    // The clicked line of the picture, counted from the top of the scaled preview...
    const QRect inside = ui_->preview->contentsRect();
    const int top = inside.top() + (inside.height() - shown.height()) / 2;
    const std::int64_t height = height_;
    const std::int64_t line =
        std::max<std::int64_t>(0, std::int64_t{y - top} * height / shown.height());
    // ...and from the bottom, where the area starts and from which it grows upwards.
    const std::int64_t fromBottom = height - std::min(height - 3, line);
    startRow_ = static_cast<unsigned>(
        std::clamp<std::int64_t>(std::min(highestStartRow_, fromBottom), 0, height - 1));
    RefreshStegoWindow();
}

bool StegoWindow::AcceptPassword(const char* whenEmpty, bool verify, WipedString& password) {
    // The verify field takes part only when verify is true, so searches ask for the password once.
    return lockwarden::AcceptPassword(this, ui_->password, verify ? ui_->verify : nullptr,
                                      {.whenEmpty = whenEmpty}, password);
}

void StegoWindow::GenerateClicked() {
    WipedString password;
    if (!AcceptPassword("Please enter the password to encrypt the file inside the image.", true,
                        password)) {
        return;
    }
    // The key is derived on the window before the job starts and shared with it read-only.
    auto key = std::make_shared<const StegoKey>(DeriveStegoKey(password.get()));
    EmbedRequest request;
    request.image = imagePath_;
    request.file = filePath_;
    // The first checked button wins, in the order 1, 2, 4 bits; with none checked the mode is 2
    // bits.
    request.mode = {ui_->bits1->isChecked() ? 1 : ui_->bits2->isChecked() ? 2 : ui_->bits4->isChecked() ? 4 : 2,
                    ui_->maxScattering->isChecked()};
    request.startRow = startRow_;
    request.bmp = ui_->bmp->isChecked();
    request.imageMemoryLimit = ImageLimit();
    RunJob([this, request, key](const ProgressCallback& progress) -> Finish {
        try {
            const EmbedResult result = EmbedHiddenFile(request, *key, progress);
            return [this, result] {
                ShowStatus("Steganography image generated", true, result.output);
                SystemBeep(Beep::Information);
                ui_->pixelsDiff->setText(QString::number(result.pixelsDiff));
            };
        } catch (const StegoError& e) {
            // Every failure ends with the generic box; missing files and unreadable pictures show
            // their own box before it.
            return [this, e] {
                ShowStatus("", false);
                ui_->pixelsDiff->clear();
                std::cout << e.what() << std::endl;
                QString generic = "Error generating steganography image.";
                switch (e.GetKind()) {
                    case StegoError::Kind::ImageMissing:
                    case StegoError::Kind::FileMissing:
                        MessageBox::Error(this, "File not found", Text(e.what()));
                        break;
                    case StegoError::Kind::ImageUnreadable:
                        ShowImageFailure(e, false);
                        break;
                    default:
                        generic += "\r\n\r\n" + WithReason(e);
                }
                MessageBox::Error(this, "Error", generic);
            };
        }
    });
}

void StegoWindow::SearchClicked(bool extract) {
    WipedString password;
    if (!AcceptPassword(
            "Please enter the password to search the hidden file if exist inside the image.", false,
            password)) {
        return;
    }
    auto key = std::make_shared<const StegoKey>(DeriveStegoKey(password.get()));
    // The picture is loaded again inside the job, as the search mode does not keep its pixels
    // after LoadImage.
    RunJob([this, path = imagePath_, key, extract,
            limit = ImageLimit()](const ProgressCallback& progress) -> Finish {
        std::shared_ptr<HiddenFile> result;
        try {
            const Image24 image = LoadStegoImage(path, limit);
            if (auto found = SearchHiddenFile(image, *key, progress)) {
                result = std::make_shared<HiddenFile>(std::move(*found));
            }
        } catch (const StegoError& e) {
            return [this, e] { ShowImageFailure(e, false); };
        }
        // extract only chooses which finish step runs; the search itself is the same.
        if (extract) return [this, result] { ExtractDone(result); };
        return [this, result] { SearchDone(result); };
    });
}

void StegoWindow::SearchDone(const std::shared_ptr<HiddenFile>& found) {
    Ui::StegoWindow& ui = *ui_;
    ui.extract->setEnabled(found != nullptr);
    ShowHelpButton(3, found != nullptr);
    ShowHelpButton(4, found == nullptr);
    // Nothing found clears the file shown by an earlier search, along with its size.
    if (!found) {
        ShowStatus("No hidden file found", false);
        SystemBeep(Beep::Error);
        ui.filePath->clear();
        ui.fileSize->clear();
        fileLoaded_ = false;
        fileSize_ = 0;
        return;
    }
    ShowStatus("Hidden file found", true);
    SystemBeep(Beep::Information);
    ui.filePath->setText(Text(found->name));
    fileLoaded_ = true;
    fileSize_ = found->content.size();
    found_ = found->mode;
    ui.fileSize->setText(QString("%1 bytes").arg(fileSize_));
    // The level controls are set to the mode the file was found with, and the gauge follows them.
    ui.maxScattering->setChecked(found->mode.scattering);
    ui.bits1->setChecked(found->mode.bits == 1);
    ui.bits2->setChecked(found->mode.bits == 2);
    ui.bits4->setChecked(found->mode.bits == 4);
    SetGauge();
}

void StegoWindow::ExtractDone(const std::shared_ptr<HiddenFile>& found) {
    if (!found) {
        MessageBox::Error(this, "No hidden file extracted",
                          "Wrong password or the image doesn't contain a hidden file.");
        return;
    }
    fs::path extracted;
    try {
        const fs::path target = ExtractedFilePath(*found, imagePath_.parent_path());
        std::error_code ec;
        // symlink_status does not follow links, so a link that points nowhere still counts as a
        // file to overwrite; when the status cannot be read, ec takes the error and nothing is
        // asked.
        if (fs::exists(fs::symlink_status(target, ec))) {
            SystemBeep(Beep::Exclamation);
            if (!AskOverwrite(target)) return;
        }
        extracted = WriteExtractedFile(*found, imagePath_.parent_path(), imagePath_);
    } catch (const StegoError& e) {
        std::cout << e.what() << std::endl;
        MessageBox::Error(this, "No hidden file extracted", WithReason(e));
        return;
    }
    ShowStatus("Hidden file successfully extracted", true, extracted);
    SystemBeep(Beep::Information);
}

void StegoWindow::SaveAsBmpClicked() {
    // The BMP goes next to the picture with the same stem: /pics/cat.png gives /pics/cat.bmp, and
    // a picture that is already cat.bmp is its own target, so the overwrite question comes first.
    const fs::path target = imagePath_.parent_path() / (imagePath_.stem().string() + ".bmp");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        SystemBeep(Beep::Exclamation);
        if (!AskOverwrite(target)) return;
    }
    RunJob([this, path = imagePath_, target, limit = ImageLimit()](const ProgressCallback&) -> Finish {
        try {
            const std::string bytes = LoadStegoImage(path, limit).Encode(Image24::Format::BMP);
            // The bytes go through AtomicFile and are committed only once all of them are written.
            AtomicFile out(target);
            out.Write(bytes.data(), bytes.size());
            out.Commit();
        } catch (const StegoError& e) {
            return [this, e] { ShowImageFailure(e, true); };
        } catch (const FileError& e) {
            const QString text = "The BMP image could not be saved: " + TextFromPath(target) +
                                 "\r\n" + Text(e.Reason());
            return [this, text] { MessageBox::Error(this, "Error", text); };
        }
        return [] { SystemBeep(Beep::Information); };
    });
}

}  // namespace lockwarden
