/*
 * Vets and shapes what crosses the wire in a file transfer. The peer's name and announced size are
 * checked and turned into plain-words refusals, while WireNameFor and NumberedName build the names
 * a sender puts on the wire and a receiver tries in turn. EncryptedSize gives the byte count the
 * peer will deliver for a plaintext size. LoadTransferSettings reads the port, size cap, stall
 * time and minimum rate from the settings store, clamping each to a range. The remaining helpers
 * prefix log lines, play sounds, take one item from a single socket read and word a socket outcome
 * for the log.
 */
#include "chat/TransferProtocol.h"

#include "platform/Settings.h"

#include <charconv>
#include <cstring>

namespace lockwarden::chat {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Items of the peer

std::optional<std::string> CheckReceivedName(std::string_view name) {
    if (name.size() > MaxWireNameSize) {
        return "its name is longer than " + std::to_string(MaxWireNameSize) + " bytes";
    }
    // The second test refuses a bare ".lwf", which would leave nothing to store.
    if (!name.ends_with(EncryptedSuffix) || name.size() == EncryptedSuffix.size()) {
        return "its name does not end in \".lwf\" after a file name";
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 take in NUL and every C0 control; 0x7f is DEL.
        if (c == '/' || byte < 0x20 || byte == 0x7f) {
            return "its name holds a \"/\" or a control character";
        }
    }
    // The stored name drops ".lwf", so "...lwf" gives ".." and "..lwf" gives ".", both refused.
    const std::string_view stored = name.substr(0, name.size() - EncryptedSuffix.size());
    if (name == "." || name == ".." || stored == "." || stored == "..") {
        return "its name is not a file name";
    }
    return std::nullopt;
}

ParsedSize ParseAnnouncedSize(std::string_view text, std::uint64_t maxFileSize) {
    ParsedSize parsed;
    std::uint64_t value = 0;
    // Checked apart from from_chars, which would accept text that has trailing non-digits by
    // stopping before them; empty text is refused here too.
    const bool digitsOnly =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Twenty nines overflow uint64, so they are reported as over the limit with their digit count
    // rather than as "not a number".
    if (digitsOnly && error == std::errc::result_out_of_range) {
        // A number all the same, only past what any file can hold.
        parsed.refusal = "its size of " + std::to_string(text.size()) +
                         " digits is over the limit of " + std::to_string(maxFileSize) + " bytes";
        return parsed;
    }
    if (!digitsOnly || error != std::errc{} || end != text.data() + text.size()) {
        parsed.refusal = "its size is not a number";
        return parsed;
    }
    // The limit is inclusive: a size equal to maxFileSize is accepted.
    if (value > maxFileSize) {
        parsed.refusal = "its size of " + std::to_string(value) + " bytes is over the limit of " +
                         std::to_string(maxFileSize) + " bytes";
        return parsed;
    }
    parsed.value = value;
    return parsed;
}

std::uint64_t EncryptedSize(std::uint64_t plainSize) {
    // 0 → 16, 15 → 16, 16 → 32: an aligned size still gains a whole block of padding.
    return 16 * (plainSize / 16 + 1);
}

namespace {

// The length of the longest prefix of `text` within `limit` bytes that does not cut a UTF-8
// sequence.
std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[cut] is the first byte left out; stepping back over continuation bytes (10xxxxxx) puts
    // the cut before a sequence start, so a three-byte character straddling the limit is dropped
    // whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // Not UTF-8 at all: any cut is as good as another.
    return cut > 0 ? cut : limit;
}

}  // namespace

std::string WireNameFor(const fs::path& source) {
    std::string base = source.filename().string();
    for (char& c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '_';
    }
    // An empty filename, as from a path ending in a separator, becomes "file".
    if (base.empty() || base == "." || base == "..") base = "file";
    // 31 - 4 = 27 bytes are left for the base name.
    const std::size_t room = MaxWireNameSize - EncryptedSuffix.size();
    if (base.size() > room) {
        // Keep the extension, which tells the receiver what the file is.
        const std::size_t dot = base.rfind('.');
        // The extension is kept only if its dot is not leading and it is at most 13 bytes (room /
        // 2). "a very long meeting summary.pdf" (31 bytes) keeps ".pdf" and cuts the stem to 23
        // bytes, giving 27.
        std::string extension =
            dot != std::string::npos && dot > 0 && base.size() - dot <= room / 2 ? base.substr(dot)
                                                                                 : std::string();
        const std::string_view stem(base.data(), base.size() - extension.size());
        base = std::string(stem.substr(0, Utf8Prefix(stem, room - extension.size()))) + extension;
        // A cut stem made only of dots would be refused by CheckReceivedName.
        if (base == "." || base == "..") base = "file";
    }
    return base + std::string(EncryptedSuffix);
}

std::string NumberedName(std::string_view name, unsigned number) {
    // Number 0 yields the name itself, so a caller can count up from 0.
    if (number == 0) return std::string(name);
    // "archive.tar.gz" becomes "archive (1).tar.gz" in file managers too: the first dot after
    // a leading one starts the extension.
    std::size_t dot = name.find('.', name.starts_with('.') ? 1 : 0);
    if (dot == std::string_view::npos) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" +
           std::string(name.substr(dot));
}

TransferSettings LoadTransferSettings(const fs::path& settingsFolder) {
    const Settings stored = Settings::Load(settingsFolder);
    TransferSettings settings;
    // The range 1–65535 keeps the cast from truncating.
    settings.port = static_cast<unsigned short>(
        stored.Number(setting::kFileTransferPort, FileTransferPort, 1, 65535));
    // The limit is stored in MiB (default 4096). The upper bound keeps the << 20 from overflowing;
    // 0 is allowed and then admits only a size of "0".
    const std::uint64_t defaultMiB = settings.limits.maxFileSize >> 20;
    settings.limits.maxFileSize =
        stored.Number(setting::kTransferSizeLimitMiB, defaultMiB, 0, UINT64_MAX >> 20) << 20;
    const auto defaultSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(settings.limits.stallTimeout).count();
    // Whole seconds, from 1 second to 24 hours.
    settings.limits.stallTimeout = std::chrono::seconds(stored.Number(
        setting::kTransferStallSeconds, static_cast<std::uint64_t>(defaultSeconds), 1, 24 * 3600));
    // From 1 KiB to 1 GiB a second: the floor cannot be switched off.
    settings.limits.minBytesPerSecond =
        stored.Number(setting::kTransferMinRateKiB, settings.limits.minBytesPerSecond >> 10, 1,
                      1ULL << 20)
        << 10;
    return settings;
}

// Missing callbacks are skipped, so events may be left empty.
void LogTransfer(const TransferEvents& events, std::string_view text) {
    if (events.log) events.log("(File_Trans) " + std::string(text));
}

void PlayTransferSound(const TransferEvents& events, int sound) {
    if (events.sound) events.sound(sound);
}

// The item is whatever that single read returned, up to 32 bytes; no delimiter is looked for, and
// it is assigned whatever the outcome.
SocketIo ReadItem(PollingSocket& socket, std::string& item) {
    char buffer[TransferTokenSize];
    std::size_t n = 0;
    const SocketIo io = socket.ReadSome(buffer, sizeof buffer, n);
    item.assign(buffer, n);
    return io;
}

namespace {

std::string SecondsText(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    // 60000 ms → "60 seconds"; 1500 ms → "1500 milliseconds".
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " milliseconds";
}

std::string RateText(std::uint64_t bytesPerSecond) {
    // 8192 → "8 KiB"; 1000 → "1000 bytes".
    if (bytesPerSecond % 1024 == 0) return std::to_string(bytesPerSecond / 1024) + " KiB";
    return std::to_string(bytesPerSecond) + " bytes";
}

}  // namespace

std::string IoProblem(SocketIo io, const PollingSocket& socket) {
    switch (io) {
    case SocketIo::Closed:
        return "the other side closed the connection";
    case SocketIo::TimedOut:
        return "nothing arrived for " + SecondsText(socket.StallTimeout());
    case SocketIo::TooSlow:
        return "the data came slower than " + RateText(socket.MinimumRate()) + " a second";
    case SocketIo::Failed:
        return std::string("the connection failed (") + std::strerror(socket.SystemError()) + ")";
    // Ok and Stopped give empty text, since neither is a problem to report.
    case SocketIo::Ok:
    case SocketIo::Stopped:
        break;
    }
    return {};
}

}  // namespace lockwarden::chat
