#include "fileops/ui/WipeJob.h"

#include "platform/ui/BackgroundRunner.h"

#include <cerrno>
#include <cstdio>
#include <exception>

namespace lockwarden {

void WipeInBackground(BackgroundRunner& runner, BusyState& busy, const std::filesystem::path& file,
                      std::function<void(const WipeResult& wiped)> done) {
    runner.Run([file](const JobContext&) { return WipeFile(file); },
               [done = std::move(done)](const JobEnd& end, WipeResult wiped) {
                   if (end.error) {
                       // The wipe reports its own failures; something thrown (no memory)
                       // may have left the file partly overwritten: it is not gone.
                       try {
                           std::rethrow_exception(end.error);
                       } catch (const std::exception& e) {
                           std::printf("%s\n", e.what());
                       } catch (...) {
                       }
                       wiped.status = WipeStatus::WriteFailed;
                       wiped.systemError = ENOMEM;
                   }
                   done(wiped);
               },
               {.waitCursor = true, .busy = &busy});
}

}  // namespace lockwarden
