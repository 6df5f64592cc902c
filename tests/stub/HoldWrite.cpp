// Preloaded into the self-decrypting program by its window test: the first large write of the
// process (the first chunk of the decrypted file) waits until the test lets it go. The test
// then acts on the window of a decryption that is certainly still running, however fast the
// machine: it waits for the marker file this creates, and removes it to release the write.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern "C" ssize_t write(int fd, const void* buffer, size_t length) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    static bool held = false;
    const char* marker = std::getenv("LOCKWARDEN_HOLD_MARKER");
    // Window-system requests are far smaller than a chunk of the file.
    if (!held && marker != nullptr && length >= 65536) {
        held = true;
        const int made = ::open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
        const timespec pause{0, 10 * 1000 * 1000};
        while (::access(marker, F_OK) == 0) ::nanosleep(&pause, nullptr);
    }
    return realWrite(fd, buffer, length);
}
