#include "stub/WindowSystem.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Filled here, jumped through by the generated trampolines (cmake/X11Trampolines.cmake).
extern "C" {
extern const unsigned lockwarden_x11_count;
extern const char lockwarden_x11_names[];
extern void* lockwarden_x11_table[];
}

namespace lockwarden {
namespace {

// Every desktop with an X server (or XWayland) has these; FLTK was built against them.
constexpr const char* kLibraries[] = {
    "libX11.so.6",    "libXext.so.6",    "libXrender.so.1", "libfontconfig.so.1",
    "libXft.so.2",    "libXfixes.so.3",  "libXcursor.so.1", "libXinerama.so.1",
};
constexpr std::size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

bool LoadLibraries() {
    void* handles[kLibraryCount] = {};
    for (std::size_t i = 0; i < kLibraryCount; ++i) {
        handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_GLOBAL);
        if (handles[i] == nullptr) return false;
    }
    const char* name = lockwarden_x11_names;
    for (unsigned i = 0; i < lockwarden_x11_count; ++i, name += std::strlen(name) + 1) {
        void* function = nullptr;
        for (void* handle : handles) {
            if ((function = ::dlsym(handle, name)) != nullptr) break;
        }
        // A function FLTK could call but no library has would crash later, in the middle of
        // drawing; the terminal is the safe choice.
        if (function == nullptr) return false;
        lockwarden_x11_table[i] = function;
    }
    return true;
}

}  // namespace

_XDisplay* OpenWindowSystem() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !LoadLibraries()) return nullptr;
    return XOpenDisplay(nullptr);
}

}  // namespace lockwarden
