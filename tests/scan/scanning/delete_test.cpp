// The overwrite before a deletion: every byte of the file and no more, and
// one byte for an empty file.
#include <gtest/gtest.h>

#include <string>

#include "scan/scanning/scanning.h"
#include "tests/support/temp_tree.h"

namespace scan {
namespace {

TEST(ScanOverwrite, CoversTheFileExactlyInBufferPieces) {
  support::TempTree tree;
  support::DriveMapping drives(tree, "C={root}");
  struct Row {
    size_t size;
    size_t written;
  };
  // Empty: one byte; sizes below, at and above the buffer and its multiples.
  for (Row row : {Row{0, 1}, Row{1, 1}, Row{7, 7}, Row{8, 8}, Row{9, 9}, Row{25, 25}}) {
    tree.write("F.COM", std::string(row.size, 'x'));
    uint8_t buffer[8];
    EXPECT_TRUE(overwrite_file("C:\\F.COM", "F.COM", buffer, sizeof buffer));
    EXPECT_EQ(tree.read("F.COM"), std::string(row.written, '\xC3')) << row.size;
  }
}

TEST(ScanOverwrite, FileThatCannotBeOpenedIsKept) {
  support::TempTree tree;
  support::DriveMapping drives(tree, "C={root}");
  uint8_t buffer[8];
  EXPECT_FALSE(overwrite_file("C:\\NONE.COM", "NONE.COM", buffer, sizeof buffer));
}

}  // namespace
}  // namespace scan
