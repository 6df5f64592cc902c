/*
 * Keeps a window's registered file commands disabled while any work holds a Guard, and defers a
 * quit until the last guard ends. Begin appends the work's stop callback to a std::list and
 * returns a Guard holding its iterator; other iterators stay valid as guards end in any order.
 * Busy() means that list is non-empty. Each Command remembers what the layout wants, and Apply
 * writes wanted && !Busy() to the control, so the wanted state returns once End empties the list.
 */
#include "platform/ui/BusyState.h"

#include <QAction>
#include <QWidget>

#include <utility>

namespace lockwarden {
namespace {

void SetControlEnabled(QObject* control, bool enabled) {
    if (auto* widget = qobject_cast<QWidget*>(control)) {
        widget->setEnabled(enabled);
    } else if (auto* action = qobject_cast<QAction*>(control)) {
        action->setEnabled(enabled);
    }
}

}  // namespace

// The moved-from guard gets a null state, so only the new guard ends the work.
BusyState::Guard::Guard(Guard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), stop_(other.stop_) {}

BusyState::Guard::~Guard() {
    if (state_ != nullptr) {
        state_->End(stop_);
    }
}

void BusyState::AddFileCommand(QWidget* control) { Add(control, control->isEnabled()); }
void BusyState::AddFileCommand(QAction* control) { Add(control, control->isEnabled()); }
void BusyState::SetEnabled(QWidget* control, bool enabled) { Want(control, enabled); }
void BusyState::SetEnabled(QAction* control, bool enabled) { Want(control, enabled); }

void BusyState::Add(QObject* control, bool enabled) {
    // A control registered twice keeps its first entry and state.
    if (Find(control) == nullptr) {
        commands_.push_back({control, enabled});
        Apply(commands_.back());
    }
}

void BusyState::Want(QObject* control, bool enabled) {
    if (Command* command = Find(control)) {
        command->wanted = enabled;
        Apply(*command);
    } else {
        // Unregistered controls are simply set, busy or not.
        SetControlEnabled(control, enabled);
    }
}

BusyState::Guard BusyState::Begin(std::function<void()> stopEarly) {
    stops_.push_back(std::move(stopEarly));
    ApplyAll();
    return Guard(this, std::prev(stops_.end()));
}

void BusyState::RequestQuit() {
    if (!Busy()) {
        if (quit_) quit_();
        return;
    }
    // A quit that is already pending does not call the stops again.
    if (std::exchange(quitPending_, true)) {
        return;
    }
    // Copied first: a stop usually ends its work at once, which erases it from the list.
    std::vector<std::function<void()>> stops(stops_.begin(), stops_.end());
    for (const auto& stop : stops) {
        if (stop) stop();
    }
}

BusyState::Command* BusyState::Find(QObject* control) {
    for (Command& command : commands_) {
        if (command.control == control) return &command;
    }
    return nullptr;
}

void BusyState::Apply(Command& command) const {
    // The QPointer is null once the control is destroyed, so dead controls are skipped.
    if (command.control) {
        SetControlEnabled(command.control, command.wanted && !Busy());
    }
}

void BusyState::ApplyAll() {
    for (Command& command : commands_) {
        Apply(command);
    }
}

void BusyState::End(std::list<std::function<void()>>::iterator stop) {
    stops_.erase(stop);
    if (Busy()) {
        return;
    }
    ApplyAll();
    // The flag is cleared before quit_ runs, so a quit starts once per pending request.
    if (std::exchange(quitPending_, false) && quit_) {
        quit_();
    }
}

}  // namespace lockwarden
