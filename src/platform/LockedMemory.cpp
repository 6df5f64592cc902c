#include "platform/LockedMemory.h"

#include <cryptopp/misc.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lockwarden {
namespace {

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Whole pages, so that unlocking one secret's pages never unlocks another's: the kernel keeps
// no count of how often a page was locked.
std::size_t PagesFor(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (bytes == 0 ? 1 : (bytes + page - 1) / page) * page;
}

}  // namespace

void* AllocateLockedPages(std::size_t bytes) {
    const std::size_t length = PagesFor(bytes);
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    // Each is a protection of its own: one the kernel refuses leaves the others in place.
    // mlock fails with ENOMEM or EPERM at the lock limit; the pages are then used unlocked.
    (void)::mlock(pages, length);
    (void)::madvise(pages, length, MADV_DONTDUMP);
    (void)::madvise(pages, length, MADV_WIPEONFORK);
    return pages;
}

void FreeLockedPages(void* pages, std::size_t bytes) noexcept {
    if (pages == nullptr) return;
    const std::size_t length = PagesFor(bytes);
    CryptoPP::SecureWipeBuffer(static_cast<CryptoPP::byte*>(pages), length);
    (void)::munlock(pages, length);
    (void)::munmap(pages, length);
}

bool IsLockedInMemory(const void* address, std::size_t bytes) {
    // /proc/self/smaps names each mapping's range and how much of it is locked.
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const auto end = begin + (bytes == 0 ? 1 : bytes);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    std::uintptr_t from = 0, to = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> low >> dash >> high && dash == '-') {
            inside = low <= begin && end <= high;
            from = low;
            to = high;
            continue;
        }
        if (inside && line.rfind("Locked:", 0) == 0) {
            std::istringstream value(line.substr(7));
            std::size_t lockedKiB = 0;
            value >> lockedKiB;
            return lockedKiB * 1024 >= to - from;
        }
    }
    return false;
}

void KeepSecretsOutOfDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace lockwarden
