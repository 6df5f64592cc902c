// The user's mimeapps.list may hold anything: associating and then removing the association
// must give back every byte of it (a missing final line break aside), and associating twice
// must change nothing.

#include "FuzzSupport.h"
#include "platform/DesktopIntegration.h"

using namespace lockwarden;
using namespace lockwarden::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(AsText(data, size));
    const DefaultsEdit edit = AddOurDefault(text);
    if (!edit.record) {
        // Ours already: nothing to do, nothing changed.
        FUZZ_CHECK(edit.text == text);
        return 0;
    }
    FUZZ_CHECK(!AddOurDefault(edit.text).record);
    const std::string wholeLines = text.empty() || text.back() == '\n' ? text : text + "\n";
    FUZZ_CHECK(RemoveOurDefault(edit.text, edit.record) == wholeLines);
    return 0;
}
