#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lockwarden {

// The limits and ports a user may change without rebuilding, kept as "Key=Value" lines in
// Settings/lockwarden.ini below the application folder. A missing file, a missing key or a value
// that does not parse gives the built-in default, so a hand-edited file can never stop the
// program from starting.
inline constexpr char kSettingsFile[] = "lockwarden.ini";

// The names and their defaults, in one place so every caller agrees on both.
namespace setting {
inline constexpr std::string_view kMessageInputLimitMiB = "MessageInputLimitMiB";  // 64
inline constexpr std::string_view kUnzipTotalLimitMiB = "UnzipTotalLimitMiB";      // 4096
inline constexpr std::string_view kUnzipEntryLimit = "UnzipEntryLimit";            // 100000
inline constexpr std::string_view kChatPort = "ChatPort";                          // 8086
inline constexpr std::string_view kFileTransferPort = "FileTransferPort";          // 8087
inline constexpr std::string_view kTransferSizeLimitMiB = "TransferSizeLimitMiB";  // 4096
inline constexpr std::string_view kTransferMinRateKiB = "TransferMinRateKiB";      // 1
inline constexpr std::string_view kTransferStallSeconds = "TransferStallSeconds";  // 60
inline constexpr std::string_view kImageLimitMiB = "ImageLimitMiB";                // 600
// Whether each window's password fields start hidden (1) or shown (0); the window's "Hide"
// box writes its last state back, so a user who wants clear text asks for it once.
inline constexpr std::string_view kHideMainPassword = "HideMainPassword";          // 1
inline constexpr std::string_view kHideMasterPassword = "HideMasterPassword";      // 1
inline constexpr std::string_view kHideEntryPassword = "HideEntryPassword";        // 1
inline constexpr std::string_view kHideChatPassword = "HideChatPassword";          // 1
inline constexpr std::string_view kHideForumPassword = "HideForumPassword";        // 1
inline constexpr std::string_view kHideStegoPassword = "HideStegoPassword";        // 1
// Whether the main window's "Sealed (detects tampering)" box is ticked (1) or not (0); written
// back whenever the user clicks it.
inline constexpr std::string_view kSealedFiles = "SealedFiles";                    // 0
// The cost of the key derivation the window seals with: Argon2id's memory in MiB (8 to 1024)
// and its passes over it (1 to 32). Every reader of the file needs that much memory.
inline constexpr std::string_view kSealedKdfMemoryMiB = "SealedKdfMemoryMiB";      // 256
inline constexpr std::string_view kSealedKdfPasses = "SealedKdfPasses";            // 3
}  // namespace setting

class Settings {
public:
    Settings() = default;
    // Reads <settingsFolder>/lockwarden.ini; an absent or unreadable file leaves every default.
    static Settings Load(const std::filesystem::path& settingsFolder);
    // The settings of the running program: Settings/ below AppFolder().
    static Settings Current();

    // The value after "Key=", trimmed of spaces and a trailing CR; `fallback` when absent.
    std::string Text(std::string_view key, std::string_view fallback) const;
    // A whole decimal number in [minimum, maximum]; anything else gives `fallback`.
    std::uint64_t Number(std::string_view key, std::uint64_t fallback, std::uint64_t minimum = 0,
                         std::uint64_t maximum = UINT64_MAX) const;

    // Sets one key in <settingsFolder>/lockwarden.ini, keeping every other line (comments and
    // keys this version does not know) as it was; the file is replaced whole, never left half
    // written. Throws FileError when it cannot be written.
    static void Store(const std::filesystem::path& settingsFolder, std::string_view key,
                      std::string_view value);

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace lockwarden
