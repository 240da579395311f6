// Building the virus list from an enciphered block, and preparing it.
#include <gtest/gtest.h>

#include "scan/signatures/virus_list.h"

namespace scan {
namespace {

constexpr uint8_t B = kPatternBias;

// Plain records, enciphered by block().
struct Records {
  std::vector<uint8_t> plain;
  void add(uint32_t flags, std::vector<uint8_t> pattern, const std::string& name) {
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    plain.push_back(static_cast<uint8_t>(pattern.size() + 1));
    plain.insert(plain.end(), pattern.begin(), pattern.end());
    plain.insert(plain.end(), name.begin(), name.end());
    plain.push_back(0);
  }
  void add(uint32_t flags, const std::string& name = "V [V]") {
    add(flags, {1, 2, uint8_t('V' + B), uint8_t('S' + B)}, name);
  }
  std::vector<uint8_t> block() const {
    std::vector<uint8_t> b = plain;
    b.insert(b.end(), 4, 0);
    apply_keystream(b.data(), b.size());
    return b;
  }
};

int build(const Records& r, uint16_t count, VirusTable& table, const uint8_t* ext = nullptr,
          size_t ext_size = 0, int extra = 0) {
  std::vector<uint8_t> block = r.block();
  return build_virus_list({block.data(), block.size(), count}, ext, ext_size, extra, table);
}

TEST(VirusList, DeciphersRecordsInStoredOrder) {
  Records r;
  r.add(0x4001, "First [F]");
  r.add(0x80000, "Boot [B]");
  VirusTable table;
  ASSERT_EQ(build(r, 2, table), 0);
  ASSERT_EQ(table.count, 2u);
  EXPECT_EQ(table.entries[0].flags, 0x4001u);
  EXPECT_STREQ(table.entries[0].name, "First [F]");
  EXPECT_EQ(table.entries[1].pat[-1], 5);  // the length byte stands before pc
  EXPECT_EQ(table.entries[1].pat[3], uint8_t('S' + B));
  EXPECT_EQ(table.entries[2].pat, nullptr);
}

TEST(VirusList, ExternalEntriesTakeTheBuiltInSystemAreaBits) {
  const uint8_t ext[] = {4, 1, 1, uint8_t(0xE8 + B), 'X', 0, kExtEnd};
  for (uint32_t builtin : {0x4001u, 0x4001u | sigflag::kBootSector | sigflag::kPartitionTable}) {
    Records r;
    r.add(builtin | sigflag::kMemorySearch);
    VirusTable table;
    ASSERT_EQ(build(r, 1, table, ext, sizeof ext, 1), 0);
    EXPECT_EQ(table.entries[1].flags, sigflag::kExternal | (builtin & sigflag::kSystemAreas));
    EXPECT_EQ(table.entries[1].pat, ext + 1);
    EXPECT_STREQ(table.entries[1].name, "X");
  }
}

TEST(VirusList, InconsistentDataIsAnError) {
  const uint8_t end_only[] = {kExtEnd};
  const uint8_t one[] = {4, 1, 1, uint8_t(0xE8 + B), 'X', 0, kExtEnd};
  Records good;
  good.add(0x4001);
  Records zero_length;
  zero_length.add(0x4001, {}, "V");
  zero_length.plain[4] = 0;
  Records long_length;
  long_length.add(0x4001, std::vector<uint8_t>(80, 1), "V");
  Records big_name;
  big_name.add(0x4001, std::string(kPoolSize, 'n'));
  struct Case {
    const Records* records;
    uint16_t count;
    const uint8_t* ext;
    size_t ext_size;
    int extra;
    int expected;
  } cases[] = {
      {&good, 0, nullptr, 0, 0, kNoViruses},
      {&zero_length, 1, nullptr, 0, 0, kBadBuiltinLength},
      {&long_length, 1, nullptr, 0, 0, kBadBuiltinLength},
      {&big_name, 1, nullptr, 0, 0, kPoolExhausted},
      {&good, 2, nullptr, 0, 0, kTooFewRecords},
      {&big_name, 2, nullptr, 0, 0, kPoolExhausted},
      {&good, 1, nullptr, 0, 1, kNoExtBuffer},
      {&good, 1, end_only, sizeof end_only, 1, kExtEndTooEarly},
      {&good, 1, one, sizeof one, 2, kExtEndTooEarly},
      {&good, 1, one, 5, 1, kExtEndTooEarly},  // a name with no zero inside the buffer
  };
  for (const Case& c : cases) {
    VirusTable table;
    EXPECT_EQ(build(*c.records, c.count, table, c.ext, c.ext_size, c.extra), c.expected)
        << "expected " << c.expected;
  }
  Records two = good;
  two.add(0x4002);
  VirusTable table;
  EXPECT_EQ(build(two, 1, table), kTooManyRecords);
  // The block ending without its end record.
  std::vector<uint8_t> cut = good.block();
  cut.resize(cut.size() - 2);
  EXPECT_EQ(build_virus_list({cut.data(), cut.size(), 1}, nullptr, 0, 0, table), kTooFewRecords);
}

TEST(VirusList, PrepareFiltersByOptionsAndKeepsOrder) {
  Records r;
  r.add(0x4001, "Plain [P]");
  r.add(0x4001 | sigflag::kOnlyWithX, "X only [X]");
  r.add(0x4001 | sigflag::kCompressor, "Packer [C]");
  r.add(0x4001 | sigflag::kCompressor | sigflag::kContinuation, "Packer tail [C]");
  struct Case {
    PrepareOptions options;
    std::vector<std::string> names;
  } cases[] = {
      {{false, false}, {"Plain [P]"}},
      {{true, false}, {"Plain [P]", "X only [X]"}},
      {{false, true}, {"Plain [P]", "Packer [C]", "Packer tail [C]"}},
  };
  for (const Case& c : cases) {
    VirusTable table;
    ASSERT_EQ(build(r, 4, table), 0);
    prepare_virus_list(table, c.options);
    std::vector<std::string> names;
    for (const virus_sig* e = table.entries.get(); e->pat != nullptr; ++e) names.push_back(e->name);
    EXPECT_EQ(names, c.names);
    for (const virus_sig* e = table.entries.get(); e->pat != nullptr; ++e) {
      EXPECT_FALSE(e->flags & sigflag::kOnlyWithX);
    }
  }
}

TEST(VirusList, PrepareCompletesClassesAndTheObjectClassMask) {
  struct Case {
    uint32_t in;
    uint32_t out;
  } cases[] = {
      {0x0001, 0x0FC1},                    // a file kind and no class 1-4: all classes
      {0x1102, 0x1142},                    // class 7 adds the EXE entry window
      {0x0201, 0x0301},                    // class 2 adds class 1
      {0x0401, 0x0701},                    // class 3 adds classes 1 and 2
      {0x80000, 0x80000},                  // system areas only: nothing added
      {0x4000 | sigflag::kOnlyWithX, 0x4000},
  };
  for (const Case& c : cases) {
    Records r;
    r.add(c.in);
    VirusTable table;
    ASSERT_EQ(build(r, 1, table), 0);
    PrepareResult result = prepare_virus_list(table, {true, false});
    EXPECT_EQ(table.entries[0].flags, c.out) << std::hex << c.in;
    EXPECT_EQ(result.object_class_mask, c.out);
  }
  Records r;
  r.add(0x80000);
  r.add(0x40000 | sigflag::kContinuation);
  r.add(0x4000 | sigflag::kAllFiles);
  VirusTable table;
  ASSERT_EQ(build(r, 3, table), 0);
  PrepareResult result = prepare_virus_list(table, {});
  EXPECT_EQ(result.object_class_mask, 0x80000u | 0x4000u | sigflag::kAllFiles);
  EXPECT_FALSE(result.all_files);
  Records all;
  all.add(0x4000 | sigflag::kAllFiles | sigflag::kCleanTarget);
  ASSERT_EQ(build(all, 1, table), 0);
  EXPECT_TRUE(prepare_virus_list(table, {}).all_files);
}

TEST(VirusList, ContinuationHitSuppressesItsMainEntry) {
  virus_sig list[5] = {};
  const uint8_t pat[] = {1};
  for (virus_sig& e : list) e.pat = pat;
  list[0].flags = 0x4001;
  list[1].flags = 0x4001 | sigflag::kContinuation;
  list[2].flags = 0x4001 | sigflag::kContinuation;
  list[3].flags = 0x4001;
  list[4].pat = nullptr;
  EXPECT_FALSE(is_suppressed(&list[0]));
  list[2].flags |= sigflag::kFound;
  EXPECT_TRUE(is_suppressed(&list[0]));
  EXPECT_TRUE(is_suppressed(&list[1]));
  list[3].flags |= sigflag::kFound;
  EXPECT_FALSE(is_suppressed(&list[3]));
  clear_found(list);
  EXPECT_FALSE(is_suppressed(&list[0]));
}

}  // namespace
}  // namespace scan
