#include "stub/CarriedStub.h"

#include "cipher/AppendedFile.h"

#include <cstring>

#ifdef LOCKWARDEN_STUB_FILE
// The path is the build's own file; the bytes, not the path, end up in the executable, in an
// allocated section of their own ("lockwarden_stub", read-only): strip keeps every allocated
// section, and objcopy or readelf can still find this one by name.
asm(".section lockwarden_stub,\"a\",%progbits\n"
    ".balign 16\n"
    ".globl lockwarden_stub_begin\n"
    ".hidden lockwarden_stub_begin\n"
    "lockwarden_stub_begin:\n"
    ".incbin \"" LOCKWARDEN_STUB_FILE "\"\n"
    ".globl lockwarden_stub_end\n"
    ".hidden lockwarden_stub_end\n"
    "lockwarden_stub_end:\n"
    ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const unsigned char lockwarden_stub_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char lockwarden_stub_end[];
#endif

namespace lockwarden {

StubProgram CarriedStub() {
#ifdef LOCKWARDEN_STUB_FILE
    return {lockwarden_stub_begin, static_cast<std::size_t>(lockwarden_stub_end - lockwarden_stub_begin)};
#else
    return {};
#endif
}

std::string CarriedStubProblem() {
    const StubProgram stub = CarriedStub();
    if (stub.empty()) return "this build carries no decryption program";
    // The ELF identification: magic, then the class (64 or 32 bits) and the byte order, which
    // must be those of the program carrying it, since the result runs on the same machines.
    const unsigned char elf[] = {0x7f, 'E', 'L', 'F', sizeof(void*) == 8 ? 2 : 1,
                                 __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2};
    if (stub.size() < 64 || std::memcmp(stub.data(), elf, sizeof elf) != 0) {
        return "the carried decryption program is not an executable for this system";
    }
    // A program that already carries a file would make every executable decrypt that one.
    if (std::memcmp(stub.data() + stub.size() - kAppendedFileMagicLength, kAppendedFileMagic,
                    kAppendedFileMagicLength) == 0) {
        return "the carried decryption program already carries a file";
    }
    return {};
}

}  // namespace lockwarden
