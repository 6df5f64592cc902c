#pragma once

#include <filesystem>

namespace lockwarden {

// The per-user base folders of the XDG base directory rules: the variable when it holds an
// absolute path, else the default below the home folder ($HOME, else the password database).
std::filesystem::path XdgDataHome();    // ~/.local/share
std::filesystem::path XdgConfigHome();  // ~/.config

}  // namespace lockwarden
