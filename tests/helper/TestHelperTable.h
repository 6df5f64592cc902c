#pragma once

// The table of the test helper library (TestHelper.cpp): a helper as the programs load them,
// and the ways a helper of another build can differ.

#include "platform/HelperLibrary.h"

namespace lockwarden::test {

struct TestHelperTable {
    HelperTableHeader header;
    int (*add)(int, int);
};

// Entries of the test helper: a matching table, one of another size, one of another build.
inline constexpr char kTestHelperEntry[] = "lockwarden_test_helper";
inline constexpr char kTestHelperOtherSize[] = "lockwarden_test_helper_other_size";
inline constexpr char kTestHelperOtherBuild[] = "lockwarden_test_helper_other_build";
inline constexpr char kTestHelperNull[] = "lockwarden_test_helper_null";

}  // namespace lockwarden::test
