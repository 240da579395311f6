// The built-in signature set as compiled into the program.
#include <gtest/gtest.h>

#include <cstring>

#include "scan/signatures/builtin.h"
#include "scan/signatures/ext_file.h"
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

// With boot entries in the built-in set, every external signature is also
// searched in boot sectors and partition tables.
TEST(Builtin, ExternalSignaturesAreSearchedInSystemAreas) {
  uint8_t bytes[64];
  ExtWriter out{bytes, sizeof bytes - 1};
  const std::string line = "\"FA 33 C0 ?? 8E D0\" Boot test [BT]";
  ASSERT_TRUE(compile_ext_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out).signature);
  out.emit(kExtEnd);
  VirusTable table;
  ASSERT_EQ(build_virus_list(builtin_data(), bytes, out.used, 1, table), 0);
  prepare_virus_list(table, {});
  virus_sig* ext = &table.entries[table.count - 1];
  ASSERT_STREQ(ext->name, "Boot test [BT]");
  std::vector<uint8_t> sector(512, 0);
  const uint8_t code[] = {0xFA, 0x33, 0xC0, 0x00, 0x00, 0x8E, 0xD0};  // each ? is one byte
  std::memcpy(sector.data() + 100, code, sizeof code);
  bias_buffer(sector.data(), sector.size());
  for (uint32_t area : {sigflag::kBootSector, sigflag::kPartitionTable}) {
    const uint32_t values[] = {area};
    ASSERT_EQ(build_sig_index(table.entries.get(), area, kSystemAreaShift, values, 1), 0);
    clear_found(table.entries.get());
    active_kind_mask = area;
    EXPECT_NE(scan_buffer(sector.data(), sector.size(), 0) & area, 0u);
    EXPECT_TRUE(ext->flags & sigflag::kFound);
  }
}

}  // namespace
}  // namespace scan
