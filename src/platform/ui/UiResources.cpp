#include "platform/ui/UiResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares a function of the global namespace, so it cannot stand inside ours.
static void InitLockwardenResources() { Q_INIT_RESOURCE(lockwarden); }

namespace lockwarden {

void InitUiResources() {
    static const bool done = [] {
        InitLockwardenResources();
        return true;
    }();
    (void)done;
}

}  // namespace lockwarden
