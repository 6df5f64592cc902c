#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace lockwarden {

// The About text, lines ending in "\r\n". The product has no web site of its own: its third
// line says where the installed manual is.
QString AboutText(const std::filesystem::path& manual);
// Its first three lines (product, maker, manual), without the break after the third:
// what the "Output" box shows.
QString AboutHeader(const QString& about);

// The manual in AppFolder/Documentation, copied there from the program's resources when it is
// missing; nothing when it can be neither found nor written.
std::optional<std::filesystem::path> InstallManual(const std::filesystem::path& appFolder);

}  // namespace lockwarden
