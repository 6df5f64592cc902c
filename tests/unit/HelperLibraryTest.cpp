#include "platform/HelperLibrary.h"

#include "../helper/TestHelperTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace lockwarden::test {
namespace {

TEST(HelperLibrary, AMatchingTableIsReturnedAndCallable) {
    const auto& table = LoadHelper<TestHelperTable>(LOCKWARDEN_TEST_HELPER, kTestHelperEntry,
                                                    "testing");
    EXPECT_EQ(table.add(40, 2), 42);
    // Loaded once for the process: a second load hands out the same table.
    EXPECT_EQ(&LoadHelper<TestHelperTable>(LOCKWARDEN_TEST_HELPER, kTestHelperEntry, "testing"),
              &table);
}

// Every way a helper can be unusable is refused with HelperMissing, whose text names what the
// helper was for and what went wrong, instead of a call through a table that is not there.
TEST(HelperLibrary, UnusableHelpersAreRefusedInPlainWords) {
    TempDir dir;
    const std::string notLibrary = (dir / "liblockwarden-broken.so").string();
    WriteFile(notLibrary, "not a library");
    const std::string missing = (dir / "liblockwarden-missing.so").string();
    struct Case {
        std::string file;
        const char* entry;
        std::string says;
    };
    const Case cases[] = {
        {missing, kTestHelperEntry, "liblockwarden-missing.so: cannot open shared object file"},
        {notLibrary, kTestHelperEntry, "liblockwarden-broken.so"},
        {LOCKWARDEN_TEST_HELPER, "no_such_entry", "belongs to another version of Lockwarden"},
        {LOCKWARDEN_TEST_HELPER, kTestHelperNull, "belongs to another version of Lockwarden"},
        {LOCKWARDEN_TEST_HELPER, kTestHelperOtherSize, "belongs to another version of Lockwarden"},
        {LOCKWARDEN_TEST_HELPER, kTestHelperOtherBuild, "belongs to another version of Lockwarden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.entry);
        try {
            LoadHelper<TestHelperTable>(c.file.c_str(), c.entry, "testing");
            ADD_FAILURE() << "an unusable helper was accepted";
        } catch (const HelperMissing& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("cannot work with testing: ")) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("reinstall Lockwarden")) << text;
        }
    }
}

}  // namespace
}  // namespace lockwarden::test
