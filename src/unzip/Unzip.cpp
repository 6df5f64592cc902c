#include "unzip/Unzip.h"

#include "platform/AtomicFile.h"
#include "platform/LowerCase.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Splits an entry name on both separators: archives made on Windows sometimes use '\'.
std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The path below `target` for a safe entry name, or empty when the entry must not be written.
fs::path SafeRelativePath(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' ||
        (name.size() > 1 && name[1] == ':')) {
        return {};
    }
    fs::path relative;
    for (const auto& part : Components(name)) {
        if (part == "..") return {};
        if (part.empty() || part == ".") continue;
        relative /= part;
    }
    return relative;
}

// True when `path` resolves, links followed, to somewhere inside `root`.
bool LiesInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const auto [rootEnd, unused] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    (void)unused;
    return rootEnd == root.end();
}

// Creates the entry's folder, checking before and after that no link already in the target
// leads it out of the target.
bool PrepareFolder(const fs::path& folder, const fs::path& root) {
    if (!LiesInside(folder, root)) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return !ec && fs::is_directory(folder) && LiesInside(folder, root);
}

// `budget` is what the archive declared it unpacks to, less what is already written: an
// entry that delivers more than declared is cut off there, not trusted.
bool WriteEntry(zip_t* archive, zip_uint64_t index, const fs::path& destination,
                std::uint64_t& budget) {
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return false;
    // The archive stays where it was, so a lost entry after a crash can be unpacked again:
    // no flush to the disk per entry.
    AtomicFile out(destination, AtomicFile::Flush::No);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > budget) return false;
        budget -= static_cast<std::uint64_t>(n);
        out.Write(buffer.data(), static_cast<std::size_t>(n));
    }
    out.Commit();
    return true;
}

std::string Gib(std::uint64_t bytes) {
    return std::to_string(bytes >> 30) + "." + std::to_string(((bytes >> 20) & 1023) * 10 / 1024) +
           " GiB";
}

// The archive's own account of what it unpacks to, checked against the limits and the free
// space before anything is written. Empty when it may be unpacked; sets `total`.
std::string CheckSizes(zip_t* archive, zip_uint64_t count, const fs::path& target,
                       const UnzipLimits& limits, std::uint64_t& total) {
    if (count > limits.maxEntries) {
        return "the archive holds " + std::to_string(count) + " entries, more than the limit of " +
               std::to_string(limits.maxEntries);
    }
    total = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            return "the archive does not say how large its entries are";
        }
        if (st.size > limits.maxTotalBytes - std::min(total, limits.maxTotalBytes)) {
            return "the archive would unpack to more than the limit of " +
                   Gib(limits.maxTotalBytes);
        }
        total += st.size;
    }
    struct statvfs disk {};
    if (::statvfs(target.c_str(), &disk) == 0) {
        const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
        if (total > free) {
            return "the archive would unpack to " + Gib(total) + ", more than the " + Gib(free) +
                   " free on the disk";
        }
    }
    return {};
}

}  // namespace

fs::path UnzipTargetFolder(const fs::path& archive, const fs::path& appFolder) {
    return appFolder / "Downloads" / LowerCaseCopy(archive.stem().string());
}

bool ExtractZip(const fs::path& archive, const fs::path& target, UnzipReport* report,
                const UnzipLimits& limits) {
    UnzipReport local;
    UnzipReport& out = report ? *report : local;
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) return false;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 1) return false;

    std::error_code ec;
    const fs::path root = fs::canonical(target, ec);
    if (ec) return false;
    std::uint64_t budget = 0;
    out.refusal = CheckSizes(zip.get(), static_cast<zip_uint64_t>(count), root, limits, budget);
    if (!out.refusal.empty()) return false;

    bool ok = true;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* rawName = zip_get_name(zip.get(), i, 0);
        const std::string name = rawName ? rawName : "";
        const fs::path relative = SafeRelativePath(name);
        if (relative.empty() || IsLink(zip.get(), i)) {
            out.refused.push_back(name);
            continue;
        }
        const fs::path destination = root / relative;
        const bool isFolder = name.back() == '/' || name.back() == '\\';
        const fs::path folder = isFolder ? destination : destination.parent_path();
        // Checked before creating anything: a link already in the folder must not lead the
        // entry out of it.
        if (!PrepareFolder(folder, root) || (!isFolder && fs::is_symlink(destination))) {
            out.refused.push_back(name);
            continue;
        }
        if (isFolder) continue;
        try {
            if (WriteEntry(zip.get(), i, destination, budget)) {
                ++out.written;
            } else {
                ok = false;
            }
        } catch (const std::exception&) {
            ok = false;
        }
    }
    return ok;
}

UnzipLimits UnzipLimits::From(const Settings& settings) {
    const UnzipLimits defaults;
    UnzipLimits limits;
    limits.maxTotalBytes =
        settings.Number(setting::kUnzipTotalLimitMiB, defaults.maxTotalBytes >> 20, 1,
                        std::uint64_t{1} << 40)
        << 20;
    limits.maxEntries = settings.Number(setting::kUnzipEntryLimit, defaults.maxEntries, 1,
                                        std::uint64_t{1} << 32);
    return limits;
}

}  // namespace lockwarden
