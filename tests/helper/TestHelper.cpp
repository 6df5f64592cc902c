// A helper library for the loader's tests: the matching table and three that must be refused.

#include "TestHelperTable.h"

#include "LockwardenVersion.h"

namespace {

using lockwarden::test::TestHelperTable;

int Add(int a, int b) { return a + b; }

struct LargerTable {
    TestHelperTable table;
    int (*more)(int, int);
};

const TestHelperTable kMatching{{sizeof(TestHelperTable), LOCKWARDEN_VERSION}, Add};
const LargerTable kOtherSize{{{sizeof(LargerTable), LOCKWARDEN_VERSION}, Add}, Add};
const TestHelperTable kOtherBuild{{sizeof(TestHelperTable), "0.0z"}, Add};

}  // namespace

LOCKWARDEN_HELPER_ENTRY(lockwarden_test_helper, kMatching)
LOCKWARDEN_HELPER_ENTRY(lockwarden_test_helper_other_size, kOtherSize.table)
LOCKWARDEN_HELPER_ENTRY(lockwarden_test_helper_other_build, kOtherBuild)

extern "C" __attribute__((visibility("default"))) const lockwarden::HelperTableHeader*
lockwarden_test_helper_null() {
    return nullptr;
}
