// Both programs start and show their banner on stderr.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

TEST(Banner, BothPrograms) {
  e2e::DriveTree tree;
  e2e::Result sv = e2e::runProgram(VELTRA_SV, {}, tree);
  EXPECT_NE(sv.err.find("version 2.00"), std::string::npos);
  e2e::Result scan = e2e::runProgram(VELTRA_SCAN, {}, tree);
  EXPECT_NE(scan.err.find("version 2.00"), std::string::npos);
}
