#include "passwords/PasswordDatabase.h"

#include "cipher/CbcCipher.h"
#include "platform/Password.h"
#include "fileops/SecureWipe.h"
#include "platform/AtomicFile.h"
#include "platform/FileError.h"
#include "platform/PosixFile.h"
#include "platform/Secret.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyField = "voidfld";
constexpr std::string_view kNoteBreak = "retfld";
constexpr std::string_view kLineEnd = "\r\n";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Writes the cleaned form of a field's text to `sink`, with `lineBreak` for each line break of
// the notes. Used once to count and once to write, so the clear text is built in one buffer
// of its final size and never copied by a reallocation.
template <typename Sink>
void EmitField(EntryField field, std::string_view text, std::string_view lineBreak, Sink& sink) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (field == kEntryNotes && (c == '\r' || c == '\n')) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            sink.Put(lineBreak);
        } else if (IsControl(c)) {
            sink.Put(std::string_view(" "));
        } else {
            sink.Put(std::string_view(&c, 1));
        }
    }
}

struct CountingSink {
    std::size_t size = 0;
    void Put(std::string_view s) { size += s.size(); }
};

struct AppendingSink {
    std::string& out;
    void Put(std::string_view s) { out.append(s); }
};

template <typename Sink>
void EmitDatabase(const PasswordEntries& entries, Sink& sink) {
    for (const auto& entry : entries) {
        for (int f = 0; f < kEntryFieldCount; ++f) {
            const std::string& text = entry.fields[static_cast<std::size_t>(f)];
            if (text.empty()) {
                sink.Put(kEmptyField);
            } else {
                EmitField(static_cast<EntryField>(f), text, kNoteBreak, sink);
            }
            sink.Put(kLineEnd);
        }
    }
}

// Calls `line` for each line of a well-formed text, without its CR LF.
template <typename LineFunction>
void ForEachLine(std::string_view text, LineFunction line) {
    std::size_t start = 0;
    for (std::size_t end = text.find(kLineEnd); end != std::string_view::npos;
         end = text.find(kLineEnd, start)) {
        line(text.substr(start, end - start));
        start = end + kLineEnd.size();
    }
}

std::string ReadNotes(std::string_view line) {
    std::string notes;
    for (std::size_t at = 0;;) {
        const std::size_t found = line.find(kNoteBreak, at);
        notes.append(line.substr(at, found - at));
        if (found == std::string_view::npos) break;
        notes.append(kLineEnd);
        at = found + kNoteBreak.size();
    }
    return notes;
}

// The whole encrypted file; it is ciphertext, so it needs no wiping.
std::string ReadWholeFile(const fs::path& file) {
    const std::string readError = "cannot read the password database " + file.string();
    struct stat info {};
    UniqueFd fd = OpenRegularFile(file, O_RDONLY, &info);
    if (!fd.Valid()) {
        const int error = errno;
        struct stat named {};
        if (::stat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
            throw FileError(file.string() + " is not a regular file", 0);
        }
        throw FileError(readError, error);
    }
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) data.resize(data.size() + 4096);
        const ssize_t n = ::read(fd.Get(), data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(readError, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    return data;
}

PasswordDatabaseStamp StampOf(std::string_view bytes) {
    PasswordDatabaseStamp stamp;
    stamp.present = true;
    static_assert(sizeof stamp.digest == CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(stamp.digest.data(),
                                       reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                       bytes.size());
    return stamp;
}

CbcKey DatabaseKey(std::string_view password) {
    // The long AES key, as every Lockwarden database has always been encrypted.
    return DeriveCbcKey(CipherAlgorithm::AES, password, true);
}

// Decrypts into `clear` (as large as the ciphertext) and returns the length of the text.
std::size_t DecryptDatabase(const CbcKey& key, const std::string& encrypted,
                            CryptoPP::StreamTransformationFilter::BlockPaddingScheme padding,
                            CryptoPP::SecByteBlock& clear) {
    auto cipher = MakeCbcDecryption(key);
    auto* sink = new CryptoPP::ArraySink(clear, clear.size());
    const CryptoPP::StringSource source(
        encrypted, true, new CryptoPP::StreamTransformationFilter(*cipher, sink, padding));
    return static_cast<std::size_t>(sink->TotalPutLength());  // `sink` is owned by `source`
}

// Whether a refused text still holds two whole lines of a database in a row, the first at the
// start of the text or after a line end: "line CR LF line CR LF", each line at least one byte
// and free of control characters. With the right password a damaged block spoils sixteen
// bytes and the one after it, and the rest decrypts to the lines it was; with a wrong password
// the text is noise, which shows a CR LF once in 65536 positions and such two lines about once
// in 10^8 tries.
bool HoldsDatabaseLines(std::string_view text) {
    int linesInARow = 0;
    bool lineHasText = false;
    bool atLineStart = true;  // after the start or a CR LF: a line may begin here
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            linesInARow = atLineStart && lineHasText ? linesInARow + 1 : 0;
            if (linesInARow == 2) return true;
            ++i;
            atLineStart = true;
            lineHasText = false;
        } else if (IsControl(c)) {
            linesInARow = 0;
            atLineStart = false;
            lineHasText = false;
        } else {
            lineHasText = true;
        }
    }
    return false;
}

void NoteDamage(std::string_view refusedText, UnlockResult& result) {
    if (!HoldsDatabaseLines(refusedText)) return;
    result.mayBeDamaged = true;
    result.damage = "the password opens parts of it, but not all of it";
}

}  // namespace

PasswordEntry::~PasswordEntry() {
    for (auto& text : fields) WipeString(text);
}

bool PasswordEntry::Empty() const {
    for (const auto& text : fields) {
        if (!text.empty()) return false;
    }
    return true;
}

std::string CleanFieldText(EntryField field, std::string_view text) {
    CountingSink count;
    EmitField(field, text, kLineEnd, count);
    std::string out;
    out.reserve(count.size);
    AppendingSink append{out};
    EmitField(field, text, kLineEnd, append);
    return out;
}

void FormatPasswordDatabase(const PasswordEntries& entries, std::string& out) {
    WipeString(out);
    out.clear();
    CountingSink count;
    EmitDatabase(entries, count);
    out.reserve(count.size);
    AppendingSink append{out};
    EmitDatabase(entries, append);
}

bool IsWellFormedPasswordDatabase(std::string_view text) {
    std::size_t filledLines = 0;
    bool lineHasText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') return false;
            ++i;
            if (lineHasText) ++filledLines;
            lineHasText = false;
        } else if (IsControl(c)) {
            return false;
        } else {
            lineHasText = true;
        }
    }
    // A last line without its CR LF was cut short or never was a line of ours.
    return !lineHasText && filledLines % kEntryFieldCount == 0;
}

bool ParsePasswordDatabase(std::string_view text, PasswordEntries& entries) {
    entries.clear();
    if (!IsWellFormedPasswordDatabase(text)) return false;
    PasswordEntry entry;
    int field = 0;
    ForEachLine(text, [&](std::string_view line) {
        if (line.empty()) return;
        std::string& target = entry.fields[static_cast<std::size_t>(field)];
        if (line == kEmptyField) {
            target.clear();
        } else if (field == kEntryNotes) {
            target = ReadNotes(line);
        } else {
            target.assign(line);
        }
        if (++field == kEntryFieldCount) {
            entries.push_back(std::move(entry));
            entry = PasswordEntry();
            field = 0;
        }
    });
    return true;
}

fs::path PasswordDatabaseFile(const fs::path& appFolder) {
    return appFolder / "Settings" / "passwords_manager.ini.lwd";
}

fs::path ClearPasswordDatabaseFile(const fs::path& appFolder) {
    return appFolder / "Settings" / "passwords_manager.ini";
}

fs::path PasswordCategoriesFile(const fs::path& appFolder) {
    return appFolder / "Settings" / "passwords_categories.ini";
}

fs::path PasswordFilesLock::LockFile(const fs::path& folder) {
    return folder / "passwords_manager.lock";
}

PasswordFilesLock::PasswordFilesLock(const fs::path& folder, const Waiting& waiting) {
    const fs::path file = LockFile(folder);
    // Never through a link someone put there, and never a FIFO that would block the open.
    fd_ = UniqueFd(::open(file.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat info {};
    if (!fd_.Valid() || ::fstat(fd_.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = fd_.Valid() ? EINVAL : errno;
        throw FileError("cannot open the lock file " + file.string(), error,
                        "cannot open the lock file " + file.string() +
                            " of the password database");
    }
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) {
        throw FileError("cannot lock " + file.string(), errno);
    }
    if (waiting) waiting();
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw FileError("cannot lock " + file.string(), errno);
    }
}

PasswordDatabaseStamp StampPasswordDatabase(const fs::path& file) {
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0 && errno == ENOENT) return {};
    return StampOf(ReadWholeFile(file));
}

PasswordDatabaseStamp SavePasswordDatabase(const PasswordFilesLock&, const fs::path& file,
                                           const PasswordEntries& entries,
                                           std::string_view masterPassword,
                                           const PasswordDatabaseStamp& opened) {
    if (StampPasswordDatabase(file) != opened) throw PasswordDatabaseChanged();

    WipedString clear;
    FormatPasswordDatabase(entries, clear.get());

    const CbcKey key = DatabaseKey(masterPassword);
    auto cipher = MakeCbcEncryption(key);
    std::string encrypted;
    CryptoPP::StringSource(clear.get(), true,
                           new CryptoPP::StreamTransformationFilter(
                               *cipher, new CryptoPP::StringSink(encrypted),
                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));

    // The only copy of every login the user has: it must be on the disk before it replaces
    // the previous one.
    // A program that does not take the lock may save between the check above and the rename:
    // the file is read again once the result notes what stands at its name, and the result
    // replaces only that file, unchanged in size and times, right before the rename. A change
    // found either way is refused, never lost.
    try {
        AtomicFile out(file, AtomicFile::Flush::Yes);
        if (StampPasswordDatabase(file) != opened) throw PasswordDatabaseChanged();
        out.SetPermissions(0600);
        out.Write(encrypted.data(), encrypted.size());
        out.Commit();
    } catch (const FileError& e) {
        if (StampPasswordDatabase(file) != opened) throw PasswordDatabaseChanged();
        throw FileError("cannot write the password database " + file.string(), e.SystemError());
    }
    return StampOf(encrypted);
}

UnlockResult UnlockPasswordDatabase(const fs::path& file, std::string_view password,
                                    PasswordEntries& entries, std::string* error,
                                    PasswordDatabaseStamp* stamp) {
    entries.clear();
    UnlockResult result;
    const std::string encrypted = ReadWholeFile(file);
    if (stamp) *stamp = StampOf(encrypted);
    if (encrypted.empty() || encrypted.size() % CryptoPP::AES::BLOCKSIZE != 0) {
        if (error) *error = "the file's length is not a whole number of AES blocks";
        result.mayBeDamaged = true;
        result.damage = "its length is not that of an encrypted database (cut short, or bytes added)";
        return result;
    }
    const CbcKey key = DatabaseKey(password);
    CryptoPP::SecByteBlock clear(encrypted.size());
    std::size_t clearSize = 0;
    try {
        clearSize = DecryptDatabase(key, encrypted, CryptoPP::StreamTransformationFilter::PKCS_PADDING,
                                    clear);
    } catch (const CryptoPP::InvalidCiphertext& e) {
        if (error) *error = e.what();
        // Read again without the padding check, to see whether the password fits the rest.
        clearSize = DecryptDatabase(key, encrypted, CryptoPP::StreamTransformationFilter::NO_PADDING,
                                    clear);
        NoteDamage(std::string_view(reinterpret_cast<const char*>(clear.data()), clearSize), result);
        return result;
    }
    const std::string_view text(reinterpret_cast<const char*>(clear.data()), clearSize);
    if (!ParsePasswordDatabase(text, entries)) {
        if (error) *error = "the decrypted text is not a password database";
        NoteDamage(text, result);
        return result;
    }
    result.unlocked = true;
    return result;
}

bool DeletePasswordDatabase(const PasswordFilesLock&, const fs::path& file) {
    return WipeFile(file);
}

bool RemoveStaleClearDatabase(const fs::path& appFolder) {
    const fs::path clear = ClearPasswordDatabaseFile(appFolder);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(clear, ec))) return true;
    return WipeFile(clear);
}

}  // namespace lockwarden
