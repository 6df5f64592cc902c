#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <new>
#include <string>

namespace lockwarden {

// Memory for secrets (passwords, derived keys): whole pages of their own, locked into RAM so
// that they never reach a swap device, left out of core files, not inherited by a child
// process, and overwritten before they are given back. Locking is refused once the user's
// lock limit (ulimit -l) is reached; the pages are then used unlocked but keep the other
// protections, since refusing to hold a password would only make the program unusable.
// Throws std::bad_alloc when no memory can be had at all.
void* AllocateLockedPages(std::size_t bytes);
// Wipes and releases what AllocateLockedPages gave; `bytes` is the size that was asked for.
void FreeLockedPages(void* pages, std::size_t bytes) noexcept;
// Whether the pages that hold [address, address + bytes) are locked into RAM.
bool IsLockedInMemory(const void* address, std::size_t bytes);

// The standard allocator interface over those pages, for strings and vectors of secrets.
template <class T>
struct LockedAllocator {
    using value_type = T;
    LockedAllocator() = default;
    template <class U>
    LockedAllocator(const LockedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLockedPages(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { FreeLockedPages(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LockedAllocator<U>&) const noexcept { return true; }
};

// A password's text. Made with room past the small-string buffer (see WipedString), so that
// even a short password is in the locked pages and not inside the string object itself.
using LockedString = std::basic_string<char, std::char_traits<char>, LockedAllocator<char>>;

// Crypto++'s allocator interface over those pages, for key blocks (LockedBytes).
template <class T>
class LockedCryptoAllocator : public CryptoPP::AllocatorBase<T> {
public:
    using Base = CryptoPP::AllocatorBase<T>;
    using value_type = typename Base::value_type;
    using size_type = typename Base::size_type;
    using difference_type = typename Base::difference_type;
    using pointer = typename Base::pointer;
    using const_pointer = typename Base::const_pointer;
    using reference = typename Base::reference;
    using const_reference = typename Base::const_reference;

    pointer allocate(size_type n, const void* = nullptr) {
        if (n == 0) return nullptr;
        return static_cast<pointer>(AllocateLockedPages(n * sizeof(T)));
    }
    void deallocate(void* p, size_type n) {
        if (p != nullptr) FreeLockedPages(p, n * sizeof(T));
    }
    pointer reallocate(pointer oldPointer, size_type oldSize, size_type newSize, bool preserve) {
        return CryptoPP::StandardReallocate(*this, oldPointer, oldSize, newSize, preserve);
    }
    template <class U>
    struct rebind {
        typedef LockedCryptoAllocator<U> other;
    };
};

// A key or IV block in locked, wiped pages; used where Crypto++ takes a SecByteBlock's bytes.
using LockedBytes = CryptoPP::SecBlock<CryptoPP::byte, LockedCryptoAllocator<CryptoPP::byte>>;

// The process may not be dumped to a core file nor read by another process of the same user
// (ptrace, /proc/<pid>/mem): what a program that holds a password calls first. Lasts until the
// process ends or runs another program.
void KeepSecretsOutOfDumps();

}  // namespace lockwarden
