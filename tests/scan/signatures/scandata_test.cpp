// scandata: the readable source list enciphered into a built-in block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "scan/signatures/virus_list.h"
#include "tests/e2e/harness.h"

namespace scan {
namespace {

const std::string kTool = std::string(VELTRA_BUILD_DIR) + "/tools/scandata/scandata";

struct Built {
  e2e::Result run;
  std::vector<uint8_t> block;
  uint16_t count = 0;
};

Built build(const std::string& source) {
  e2e::DriveTree tree;
  tree.write("sigs.ssrc", source);
  Built b;
  e2e::Run run;
  run.args = {"-o", tree.path("out.cpp"), tree.path("sigs.ssrc")};
  b.run = e2e::runProgram(kTool, run, tree);
  if (b.run.exitCode != 0) return b;
  const std::string out = tree.read("out.cpp");
  const std::string body = out.substr(out.find('{'), out.find("};") - out.find('{'));
  const std::regex byte("0x([0-9A-F]{2})");
  for (std::sregex_iterator m(body.begin(), body.end(), byte), end; m != end; ++m) {
    b.block.push_back(static_cast<uint8_t>(std::stoi((*m)[1].str(), nullptr, 16)));
  }
  std::smatch count;
  std::regex_search(out, count, std::regex("sizeof kBlock, (\\d+)"));
  b.count = static_cast<uint16_t>(std::stoi(count[1].str()));
  return b;
}

TEST(Scandata, ContinuationsTakeTheirMainEntrysOptionBits) {
  Built b = build(
      "# two entries with continuations\n"
      "0x04004001 \"E8 0000\" Only with X [OX]\n"
      "0x40004001 \"CD 21\" tail\n"
      "\n"
      "0x20004002 \"4C5A\" Packer [PK]\n"
      "0x40004002 \"3931\" tail\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  VirusTable table;
  ASSERT_EQ(build_virus_list({b.block.data(), b.block.size(), b.count}, nullptr, 0, 0, table), 0);
  ASSERT_EQ(table.count, 4u);
  EXPECT_EQ(table.entries[1].flags, 0x40004001u | sigflag::kOnlyWithX);
  EXPECT_EQ(table.entries[3].flags, 0x40004002u | sigflag::kCompressor);
  EXPECT_STREQ(table.entries[2].name, "Packer [PK]");
  // Without /X and /CE nothing of either entry is left behind.
  prepare_virus_list(table, {});
  EXPECT_EQ(table.count, 0u);
}

TEST(Scandata, SourceErrorsNameTheLineAndColumn) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"0x4001 \"E8 ?? X\" N\n", "sigs.ssrc:1: a bad hex digit or a missing \"\n0x4001 \"E8 ?? X\" N\n              ^\n"},
      {"\n\"E8\" N\n", "sigs.ssrc:2: flags expected (non-zero, 32 bits)\n\"E8\" N\n^\n"},
      {"0x4001 \"" + std::string(160, 'A') + "\" N\n", "re:sigs.ssrc:1: pattern longer than 79 bytes\n[\\s\\S]*"},
      {"0x40004001 \"E8\" N\n", "re:sigs.ssrc:1: continuation with no main entry\n[\\s\\S]*"},
      {"# nothing\n", "scandata: 0 records; 1 to 65535 expected\n"},
  };
  for (const Case& c : cases) {
    Built b = build(c.source);
    EXPECT_EQ(b.run.exitCode, 1) << c.source;
    std::string err = std::regex_replace(b.run.err, std::regex("[^\n]*/sigs\\.ssrc"), "sigs.ssrc");
    EXPECT_TRUE(e2e::matches(c.message, err)) << err;
  }
}

}  // namespace
}  // namespace scan
