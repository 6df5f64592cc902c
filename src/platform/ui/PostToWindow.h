#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace lockwarden {

// Runs `action` later on the thread of `window`, from any thread. Workers never touch a widget:
// whatever they have to show travels through here. Posts from one thread arrive in the order
// they were made, and a post to a window that has gone away is dropped with it.
template <typename Action>
void PostToWindow(QObject* window, Action&& action) {
    QMetaObject::invokeMethod(window, std::forward<Action>(action), Qt::QueuedConnection);
}

}  // namespace lockwarden
