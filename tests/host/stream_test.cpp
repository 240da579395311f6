// Report streams: truncate or append, and never through a link.
#include <unistd.h>

#include "host/host.h"
#include "tests/host/tree.h"

namespace {

using hosttest::MappedTree;

class Streams : public MappedTree {};

// ASSERT_NE returns only from this helper, so a null stream skips the write while the test goes on
// to its checks.
void writeAndClose(FILE* stream, const char* text) {
  ASSERT_NE(stream, nullptr);
  std::fputs(text, stream);
  std::fclose(stream);
}

TEST_F(Streams, TruncateOrAppend) {
  map("C={root}");
  tree.write("R.TXT", "old\n");
  // true appends, and the lower-case name reaches the existing R.TXT.
  writeAndClose(host::openStream("C:\\r.txt", true), "more\n");
  EXPECT_EQ(tree.read("R.TXT"), "old\nmore\n");
  writeAndClose(host::openStream("C:\\R.TXT", false), "new\n");
  EXPECT_EQ(tree.read("R.TXT"), "new\n");
  writeAndClose(host::openStream("C:\\NEW.TXT", false), "x");
  EXPECT_EQ(tree.read("NEW.TXT"), "x");
}

TEST_F(Streams, NeverThroughALinkOrOnAReadOnlyDrive) {
  tree.mkdir("ro");
  map("C={root};D={root}/ro,ro");
  tree.write("TARGET.TXT", "keep");
  ASSERT_EQ(symlink(tree.path("TARGET.TXT").c_str(), tree.path("LINK.TXT").c_str()), 0);
  int rc = 0;
  // Opening through the link is refused, and the target keeps its text.
  EXPECT_EQ(host::openStream("C:\\LINK.TXT", false, &rc), nullptr);
  EXPECT_NE(rc, host::kOk);
  EXPECT_EQ(tree.read("TARGET.TXT"), "keep");
  // A read-only drive fails with kErrWriteProtect even for a name that does not exist yet.
  EXPECT_EQ(host::openStream("D:\\R.TXT", false, &rc), nullptr);
  EXPECT_EQ(rc, host::kErrWriteProtect);
}

}  // namespace
