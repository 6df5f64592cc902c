// The password manager at the size the window must stay responsive with: 10,000 entries.
// Unlock is what "Open DataBase" does after the password is typed (key derivation, decryption
// in memory, the well-formedness check and the parse); search and sort are the list's
// commands; save is "Save && Close" (format, encrypt, safe write with its flush).

#include "BenchSupport.h"

#include "passwords/PasswordDatabase.h"
#include "passwords/PasswordSearch.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace lockwarden::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;

PasswordEntries TenThousandEntries() {
    PasswordEntries entries(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        auto& f = entries[static_cast<std::size_t>(i)].fields;
        const std::string n = std::to_string(i);
        f[kEntryUsername] = "user" + n;
        f[kEntryPassword] = "pw-" + n + "-Xq7!ZrT2";
        f[kEntryEmail] = "user" + n + "@example.org";
        f[kEntryUrl] = "https://site" + std::to_string(i % 500) + ".example.com/login";
        f[kEntryCategory] = (i % 3 == 0) ? "Web" : (i % 3 == 1) ? "Bank" : "Mail";
        f[kEntryNotes] = "Account " + n + " notes\r\nsecond line with a bit more text";
    }
    return entries;
}

// In a folder of its own, which also gets the lock file of the manager's files.
struct DatabaseFile {
    DatabaseFile()
        : folder(fs::temp_directory_path() / ("lockwarden-bench-db-" + std::to_string(::getpid()))),
          path(folder / "db.lwd") {
        fs::create_directories(folder);
        Save(TenThousandEntries());
    }
    ~DatabaseFile() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A whole save as the manager makes it: lock, compare with what was opened, write.
    void Save(const PasswordEntries& entries) {
        const PasswordFilesLock lock(folder);
        stamp = SavePasswordDatabase(lock, path, entries, kPassword, stamp);
    }
    fs::path folder;
    fs::path path;
    PasswordDatabaseStamp stamp;
};

void BM_PasswordsUnlock10k(benchmark::State& state) {
    const DatabaseFile db;
    PasswordEntries entries;
    for (auto _ : state) {
        if (!UnlockPasswordDatabase(db.path, kPassword, entries)) state.SkipWithError("not unlocked");
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(db.path));
}
BENCHMARK(BM_PasswordsUnlock10k)->Unit(benchmark::kMillisecond);

void BM_PasswordsSearch10k(benchmark::State& state) {
    const PasswordEntries entries = TenThousandEntries();
    for (auto _ : state) {
        auto rows = SearchEntries(entries, "SITE42.", kAllColumns);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_PasswordsSearch10k)->Unit(benchmark::kMillisecond);

void BM_PasswordsSort10k(benchmark::State& state) {
    const PasswordEntries entries = TenThousandEntries();
    for (auto _ : state) {
        auto order = SortOrder(entries, kEntryUrl, true);
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_PasswordsSort10k)->Unit(benchmark::kMillisecond);

void BM_PasswordsSave10k(benchmark::State& state) {
    DatabaseFile db;
    const PasswordEntries entries = TenThousandEntries();
    for (auto _ : state) db.Save(entries);
}
BENCHMARK(BM_PasswordsSave10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lockwarden::bench
