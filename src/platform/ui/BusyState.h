#pragma once

#include <QPointer>

#include <functional>
#include <list>
#include <vector>

class QAction;
class QObject;
class QWidget;

namespace lockwarden {

// The one busy state of a window: while a wipe, a file job or a folder batch runs, every command
// that reads, writes or wipes files is disabled, so a second job never starts on files the first
// one is working on. Each feature registers its file-touching buttons and menu items once; they
// are disabled for as long as at least one Guard lives, and get back the state the window's
// layout wants for them afterwards.
//
// A quit asked for while busy waits for the work in hand: each piece of work may name how to
// stop early (a folder batch stops after its current file), and the quit runs when the last
// guard goes.
class BusyState {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class BusyState;
        Guard(BusyState* state, std::list<std::function<void()>>::iterator stop)
            : state_(state), stop_(stop) {}
        BusyState* state_;
        std::list<std::function<void()>>::iterator stop_;
    };

    explicit BusyState(std::function<void()> quit) : quit_(std::move(quit)) {}
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

    void AddFileCommand(QWidget* control);
    void AddFileCommand(QAction* control);

    // Layout code sets a registered control's state through here: while busy it is remembered
    // and applied when the work ends.
    void SetEnabled(QWidget* control, bool enabled);
    void SetEnabled(QAction* control, bool enabled);

    // `stopEarly` is called when a quit is asked for during this work; it must end the work
    // (or let it end soon) without losing what is in hand.
    [[nodiscard]] Guard Begin(std::function<void()> stopEarly = {});
    bool Busy() const { return !stops_.empty(); }

    // Quits at once when idle; otherwise asks the running work to stop early and quits when it
    // has ended.
    void RequestQuit();
    bool QuitPending() const { return quitPending_; }
    void SetQuit(std::function<void()> quit) { quit_ = std::move(quit); }

private:
    struct Command {
        QPointer<QObject> control;
        bool wanted = true;  // what the layout asked for
    };
    void Add(QObject* control, bool enabled);
    void Want(QObject* control, bool enabled);
    Command* Find(QObject* control);
    void Apply(Command& command) const;
    void ApplyAll();
    void End(std::list<std::function<void()>>::iterator stop);

    std::function<void()> quit_;
    std::vector<Command> commands_;
    std::list<std::function<void()>> stops_;
    bool quitPending_ = false;
};

}  // namespace lockwarden
