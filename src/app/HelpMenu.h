#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace lockwarden {

// The product's web page: the "WebSite" value of the Lockwarden settings
// ($XDG_CONFIG_HOME/Lockwarden/Lockwarden.conf), or the project's own address.
QString WebSiteAddress();

// The About text, lines ending in "\r\n".
QString AboutText(const QString& webSite);
// Its first three lines (product, maker, web address), without the break after the third:
// what the "Output" box shows.
QString AboutHeader(const QString& about);

// The manual in AppFolder/Documentation, copied there from the program's resources when it is
// missing; nothing when it can be neither found nor written.
std::optional<std::filesystem::path> InstallManual(const std::filesystem::path& appFolder);

}  // namespace lockwarden
