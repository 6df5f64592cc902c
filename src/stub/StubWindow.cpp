#include "stub/StubWindow.h"

#include "cipher/AppendedFile.h"
#include "platform/Password.h"
#include "jobs/SelfDecrypt.h"
#include "platform/Progress.h"
#include "platform/Secret.h"
#include "platform/Terminal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <FL/fl_draw.H>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>

extern char** environ;

namespace lockwarden {
namespace {

enum class BoxIcon { Information, Warning, Error, Question };

// The letter and colours of a box's symbol, the same in our boxes and in FLTK's question.
void PaintSymbol(Fl_Widget& symbol, BoxIcon icon) {
    symbol.labelfont(FL_HELVETICA_BOLD);
    struct Look {
        const char* letter;
        Fl_Color background, foreground;
    };
    Look look{"i", FL_WHITE, FL_BLUE};
    switch (icon) {
        case BoxIcon::Information: look = {"i", FL_WHITE, FL_BLUE}; break;
        case BoxIcon::Warning: look = {"!", FL_YELLOW, FL_BLACK}; break;
        case BoxIcon::Error: look = {"X", FL_RED, FL_WHITE}; break;
        case BoxIcon::Question: look = {"?", FL_WHITE, FL_BLUE}; break;
    }
    symbol.label(look.letter);
    symbol.color(look.background);
    symbol.labelcolor(look.foreground);
}

// Message boxes keep the designed captions and texts, with the letter and colour the kind of
// box calls for. FLTK's own box appears under the mouse pointer, wherever that is; ours sits
// over the window it speaks for (`over`), or in the middle of the screen when there is none.
class MessageWindow : public Fl_Double_Window {
public:
    MessageWindow(const std::string& title, const std::string& text, BoxIcon icon, Fl_Window* over)
        : Fl_Double_Window(100, 100), title_(title), text_(text) {
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        int textWidth = 0, textHeight = 0;
        fl_measure(text_.c_str(), textWidth, textHeight, 0);
        textWidth = std::max(textWidth, 200);
        textHeight = std::max(textHeight, 40);
        const int width = textWidth + 90, height = textHeight + 70;
        size(width, height);
        auto* symbol = new Fl_Box(15, 15, 40, 40);
        symbol->box(FL_THIN_UP_BOX);
        symbol->labelsize(24);
        PaintSymbol(*symbol, icon);
        auto* message = new Fl_Box(70, 15, textWidth, textHeight, text_.c_str());
        message->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
        auto* ok = new Fl_Return_Button(width - 100, height - 40, 85, 26, "OK");
        ok->callback([](Fl_Widget*, void* self) { static_cast<MessageWindow*>(self)->hide(); }, this);
        end();
        label(title_.c_str());
        set_modal();
        const int left = over ? over->x() + (over->w() - width) / 2
                              : Fl::x() + (Fl::w() - width) / 2;
        const int top = over ? over->y() + (over->h() - height) / 2
                             : Fl::y() + (Fl::h() - height) / 2;
        position(std::max(left, Fl::x()), std::max(top, Fl::y()));
    }

    void Run() {
        show();
        while (shown()) Fl::wait();
    }

private:
    std::string title_;
    std::string text_;
};

void ShowBox(const std::string& title, std::string text, BoxIcon icon, Fl_Window* over) {
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        text.erase(at, 1);
    }
    MessageWindow box(title, text, icon, over);
    box.Run();
}

// The Yes/No question is FLTK's own two-button box, given the designed caption and the
// letter and colour of a question. Returns the text as FLTK wants it.
std::string PrepareBox(const std::string& title, std::string text, BoxIcon icon) {
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        text.erase(at, 1);
    }
    PaintSymbol(*fl_message_icon(), icon);
    fl_message_title(title.c_str());
    return text;
}

// A Yes/No question; true for Yes. "No" takes Enter, and the close box and Escape answer it
// too, so a key pressed out of habit never replaces a file.
bool AskYesNo(const std::string& title, const std::string& text) {
    // The first button is what closing the box answers; the second is the one Enter presses.
    return fl_choice("%s", nullptr, "No", "Yes", PrepareBox(title, text, BoxIcon::Question).c_str()) == 2;
}

// Hands the file to the desktop's program for its type. No shell is involved: the name is
// one argument whatever characters it holds.
void OpenWithDesktop(const std::filesystem::path& file, Fl_Window* over) {
    std::signal(SIGCHLD, SIG_IGN);  // nobody waits for the viewer; no zombie is left
    const std::string name = file.string();
    char opener[] = "xdg-open";
    char* arguments[] = {opener, const_cast<char*>(name.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ) != 0) {
        ShowBox("Error", "Unable to open file", BoxIcon::Error, over);
    }
}

// The title that says how the decryption ended: "Completed" only when it did.
const char* EndTitle(const FileJobOutcome& outcome) {
    if (outcome.succeeded) return "Completed";
    return outcome.cancelled ? "Cancelled" : "Decryption error";
}

// The progress window of the decryption: title and status while it runs, with "Cancel", then
// the result line, "Open file" and "Close".
class ProcessingWindow : public Fl_Double_Window {
public:
    // The window owns its widgets and deletes them with itself.
    ProcessingWindow()
        : Fl_Double_Window(400, 150),
          status_(*new Fl_Box(10, 10, 380, 45)),
          progress_(*new Fl_Progress(10, 62, 380, 20)),
          open_(*new Fl_Button(10, 115, 100, 25, "&Open file")),
          cancel_(*new Fl_Button(290, 115, 100, 25, "&Cancel")),
          close_(*new Fl_Return_Button(290, 115, 100, 25, "&Close")) {
        end();
        set_modal();
        status_.align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        progress_.minimum(0);
        progress_.maximum(100);
        progress_.selection_color(FL_BLUE);
        open_.deactivate();
        open_.callback([](Fl_Widget*, void* self) { static_cast<ProcessingWindow*>(self)->Open(); },
                       this);
        // While the decryption runs "Cancel" stands where "Close" comes, and the close box and
        // Escape cancel too: a large payload need not be waited for. The stop comes at the
        // next chunk and removes what was written. Enter, which may still be held from the
        // password, cancels nothing: "Cancel" is no Return button.
        close_.hide();
        const auto closeOrCancel = [](Fl_Widget*, void* self) {
            static_cast<ProcessingWindow*>(self)->CloseOrCancel();
        };
        cancel_.callback(closeOrCancel, this);
        close_.callback(closeOrCancel, this);
        callback(closeOrCancel, this);
    }

    void Run(CarriedFileJob& job) {
        output_ = job.record.output;
        show();
        FileJobEvents events;
        events.started = [this](const std::string& title, const std::string& status) {
            SetTitle(title);
            SetStatus(status);
            Fl::flush();  // in view before the first chunk takes its time
        };
        // The job's own "Completed" comes whatever the end: the title is set here, from the
        // outcome.
        events.progress = [this](std::uint64_t done, std::uint64_t total) {
            if (total > 0) progress_.value(static_cast<float>(100.0 * done / total));
            Fl::check();
            ThrowIfInterrupted();
            if (cancelRequested_) throw OperationCancelled();
        };
        // The library's own words ("invalid PKCS #7 block padding") are for nobody here: the
        // box says what happened in plain words.
        events.libraryText = [](const std::exception&) {};
        FileJobOutcome outcome;
        {
            // A signal unwinds the decryption, so the unfinished file goes, then ends the
            // program by that signal.
            InterruptGuard interruptible;
            busy_ = true;
            try {
                outcome = RunCarriedFile(job, events);
            } catch (const Interrupted&) {
                return;
            }
            busy_ = false;
        }
        // A failure leaves the bar empty: a full one (a wrong password is found at the end)
        // would read as success.
        progress_.value(outcome.succeeded ? 100 : 0);
        SetTitle(EndTitle(outcome));
        SetStatus(outcome.resultLine);
        if (outcome.errorBox) {
            ShowBox(outcome.errorBox->title, outcome.errorBox->text, BoxIcon::Error, this);
        }
        if (outcome.offerOpen) open_.activate();
        cancel_.hide();
        close_.show();
        close_.take_focus();
        while (shown()) Fl::wait();
    }

private:
    void SetTitle(const std::string& title) {
        title_ = title;
        copy_label(title_.c_str());
    }
    void SetStatus(const std::string& status) {
        status_.copy_label(status.c_str());
        redraw();
    }
    void Open() { OpenWithDesktop(output_, this); }
    void CloseOrCancel() {
        if (busy_) {
            cancelRequested_ = true;
            cancel_.deactivate();
            SetStatus("Cancelling, please wait ...");
            return;
        }
        hide();
    }

    Fl_Box& status_;
    Fl_Progress& progress_;
    Fl_Button& open_;
    Fl_Button& cancel_;
    Fl_Return_Button& close_;
    std::string title_;
    std::filesystem::path output_;
    bool busy_ = false;
    bool cancelRequested_ = false;
};

// The designed window: the password, "Hide", "Decrypt file" and "Quit".
class StubWindow : public Fl_Double_Window {
public:
    explicit StubWindow(std::filesystem::path ownExecutable)
        : Fl_Double_Window(450, 140, "Lockwarden decrypt content"),
          // The window owns its widgets; the group holds the three that sit in its frame.
          group_(*new Fl_Group(10, 25, 430, 70, "Password or PassPhrase")),
          prompt_(*new Fl_Box(20, 32, 410, 22,
                              "Please enter Password or PassPhrase to decrypt content")),
          password_(*new Fl_Input(20, 58, 330, 26)),
          hide_(*new Fl_Check_Button(360, 58, 70, 26, "Hide")),
          decrypt_((group_.end(), *new Fl_Return_Button(220, 105, 120, 26, "&Decrypt file"))),
          quit_(*new Fl_Button(350, 105, 90, 26, "&Quit")),
          ownExecutable_(std::move(ownExecutable)) {
        end();
        group_.box(FL_ENGRAVED_FRAME);
        group_.align(FL_ALIGN_TOP_LEFT);
        prompt_.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        password_.maximum_size(static_cast<int>(kPasswordFieldCharacters));
        // The password starts hidden: a secret on the screen is seen by whoever stands behind.
        hide_.value(1);
        ShowHidden();
        hide_.callback([](Fl_Widget*, void* self) { static_cast<StubWindow*>(self)->ShowHidden(); },
                       this);
        decrypt_.callback(
            [](Fl_Widget*, void* self) { static_cast<StubWindow*>(self)->DecryptContent(); }, this);
        quit_.callback([](Fl_Widget*, void* self) { static_cast<StubWindow*>(self)->hide(); }, this);
    }

private:
    // Ticked shows asterisks; cleared shows the text plainly; the text is kept either way.
    void ShowHidden() {
        password_.type(hide_.value() ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
        password_.redraw();
    }

    // The window stays open afterwards, so a mistyped password can be tried again.
    void DecryptContent() {
        WipedString typed;
        typed.get().assign(password_.value(), static_cast<std::size_t>(password_.size()));
        CarriedFilePreparation prepared = PrepareCarriedFile(ownExecutable_, typed.get());
        if (!prepared.job) {
            const FileJobMessage& refusal = *prepared.refusal;
            // A password of the wrong length is refused input; anything else is a failure.
            ShowBox(refusal.title, refusal.text,
                    refusal.title == "Password length" ? BoxIcon::Warning : BoxIcon::Error, this);
            return;
        }
        if (const auto question = ReplaceQuestion(prepared.job->record.output);
            question && !AskYesNo(question->title, question->text)) {
            return;
        }
        ProcessingWindow processing;
        processing.position(x() + (w() - processing.w()) / 2, y() + (h() - processing.h()) / 2);
        processing.Run(*prepared.job);
    }

    Fl_Group& group_;
    Fl_Box& prompt_;
    Fl_Input& password_;
    Fl_Check_Button& hide_;
    Fl_Return_Button& decrypt_;
    Fl_Button& quit_;
    std::filesystem::path ownExecutable_;
};

}  // namespace

int RunStubWindow(_XDisplay* display, const std::filesystem::path& ownExecutable) {
    fl_open_display(display);
    if (!HasAppendedFile(ownExecutable)) {
        ShowBox("Error", "No content", BoxIcon::Error, nullptr);
        return 1;
    }
    StubWindow window(ownExecutable);
    window.show();
    Fl::run();
    return 0;
}

}  // namespace lockwarden
