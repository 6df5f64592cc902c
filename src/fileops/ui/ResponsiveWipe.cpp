#include "fileops/ui/ResponsiveWipe.h"

#include "fileops/SecureWipe.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdint>

namespace lockwarden {
namespace {

// The wait cursor for as long as a wipe runs, whichever way it ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool WipeResponsively(const std::filesystem::path& file) {
    const WaitCursor cursor;
    return WipeFile(file, [](std::uint64_t, std::uint64_t) { QCoreApplication::processEvents(); });
}

}  // namespace lockwarden
