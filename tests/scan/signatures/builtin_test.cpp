// The built-in signature set as compiled into the program.
#include <gtest/gtest.h>

#include <cstring>

#include "scan/signatures/builtin.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

struct Prepared {
  VirusTable table;
  PrepareResult result;
};

Prepared prepared(PrepareOptions options) {
  Prepared p;
  EXPECT_EQ(build_virus_list(builtin_data(), nullptr, 0, 0, p.table), 0);
  p.result = prepare_virus_list(p.table, options);
  return p;
}

const virus_sig* find(const VirusTable& t, const char* name) {
  for (const virus_sig* e = t.entries.get(); e->pat != nullptr; ++e) {
    if (std::strstr(e->name, name) != nullptr) return e;
  }
  return nullptr;
}

TEST(Builtin, DefaultSetLoadsAndFindsTheTestFile) {
  Prepared p = prepared({});
  EXPECT_NE(find(p.table, "[EICAR]"), nullptr);
  EXPECT_NE(find(p.table, "[SpApp]"), nullptr);
  EXPECT_EQ(find(p.table, "[LZ91]"), nullptr);  // compressors only with /CE
  // Boot entries make a drive's system areas worth scanning.
  EXPECT_EQ(p.result.object_class_mask & sigflag::kSystemAreas, sigflag::kSystemAreas);

  // The EICAR text, put together here so no source holds it whole.
  std::string text = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS" +
                     "-TEST-FILE!$H+H*";
  std::vector<uint8_t> buf(text.begin(), text.end());
  bias_buffer(buf.data(), buf.size());
  ASSERT_EQ(build_sig_index(p.table.entries.get(), kFileSelectMask, 0, kFileClassValues,
                            kFileClassCount), 0);
  active_kind_mask = sigflag::kCom;
  EXPECT_NE(scan_buffer(buf.data(), buf.size(), 1), 0u);
  EXPECT_TRUE(find(p.table, "[EICAR]")->flags & sigflag::kFound);
}

TEST(Builtin, CompressorEntryComesWithCe) {
  Prepared p = prepared({false, true});
  const virus_sig* lz = find(p.table, "[LZ91]");
  ASSERT_NE(lz, nullptr);
  EXPECT_TRUE(lz->flags & sigflag::kCompressor);
}

}  // namespace
}  // namespace scan
