#pragma once

#include "platform/Secret.h"
#include "platform/ui/BackgroundRunner.h"
#include "stego/HiddenFile.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class StegoWindow;
}

namespace lockwarden {

enum class StegoWindowMode { Hide, Extract };

// The steganography window, in one mode for its whole life: hide a file inside a picture, or
// search a picture for a hidden file and extract it. Loading, hiding, searching and the
// marked-area preview run off the window's thread; the window shows their progress, offers
// Cancel and stays responsive on large photographs.
class StegoWindow : public QDialog {
    Q_OBJECT

public:
    explicit StegoWindow(StegoWindowMode mode, QWidget* parent = nullptr);
    ~StegoWindow() override;

    Ui::StegoWindow& Controls() { return *ui_; }

    // A load, hide, search or extraction is running (previews do not count).
    bool Busy() const { return busy_ > 0; }
    // A marked-area preview is still being drawn.
    bool PreviewPending() const { return previewsRunning_ > 0; }

    unsigned StartRow() const { return startRow_; }
    std::int64_t HighestStartRow() const { return highestStartRow_; }
    bool AreaShown() const { return areaShown_; }
    bool Fits() const { return fits_; }

    // Recomputes everything visible from the window's state.
    void RefreshStegoWindow();

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    using Finish = std::function<void()>;
    using Work = std::function<Finish(const ProgressCallback& progress)>;

    void SetUpControls();
    void ChooseImage();
    // Loads the picture at `path`, however it was named: chosen, typed or dropped.
    void LoadImage(const QString& path);
    void ChooseFileToHide();
    void LevelChanged();
    void GenerateClicked();
    void HiddenAreaClicked();
    void SaveAsBmpClicked();
    void SearchClicked(bool extract);
    void PreviewClicked(int y);
    void ShowHelp(int number);
    // Reads "Password" (and compares "Verify" when asked): refused with a warning when empty,
    // shorter than 5 characters or different from "Verify".
    bool AcceptPassword(const char* whenEmpty, bool verify, WipedString& password);

    void FitCheck();
    void RequestAreaPreview();
    void ShowPreview();
    void SetGauge();
    void ShowStatus(const QString& text, bool good, const std::filesystem::path& written = {});
    // Puts the status text into the line, a written path elided in its middle to the line's
    // width: its start and its file name stay in view. Again whenever the line changes size.
    void FitStatus();
    bool AskOverwrite(const std::filesystem::path& target);
    void ShowHelpButton(int number, bool shown);
    void ShowImageFailure(const StegoError& error, bool chosen);
    void SearchDone(const std::shared_ptr<HiddenFile>& found);
    void ExtractDone(const std::shared_ptr<HiddenFile>& found);

    // Runs `work` on the window's runner with the progress bar and Cancel; what it returns runs
    // on the window's thread when it is over.
    void RunJob(Work work);
    void SetBusy(bool busy);

    std::unique_ptr<Ui::StegoWindow> ui_;
    const StegoWindowMode mode_;
    // The status line's whole text: the line shows it elided when the path is too long.
    QString statusText_;
    QString statusPath_;

    // The state the refresh shows.
    bool imageLoaded_ = false;
    bool fileLoaded_ = false;
    std::filesystem::path imagePath_;
    unsigned width_ = 0;
    unsigned height_ = 0;
    std::uint64_t capacity_ = 0;
    StegoMode level_{1, true};
    unsigned startRow_ = 0;
    std::int64_t highestStartRow_ = 0;
    bool fits_ = false;
    bool areaShown_ = false;
    std::filesystem::path filePath_;
    std::uint64_t fileSize_ = 0;
    StegoMode found_;

    // The loaded picture, shared with the preview jobs that read it.
    std::shared_ptr<const Image24> image_;
    QPixmap originalPreview_;
    QPixmap areaPreview_;
    std::atomic<int> previewGeneration_{0};
    int previewsRunning_ = 0;

    int busy_ = 0;
    bool closing_ = false;
    // Last: every job ends before what it reports to goes.
    BackgroundRunner runner_;
};

// The picture as Qt shows it, top line first.
QImage ToQImage(const Image24& image);

}  // namespace lockwarden
