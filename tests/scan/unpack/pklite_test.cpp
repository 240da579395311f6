// PKLITE: the header test in both models, the expansion of the real
// samples and of streams of our own compressor in the normal and the large
// model, the chunks and entry points the sink is given, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scan/unpack/unpack_support.h"
#include "tests/support/oracle.h"

namespace scan::unpack_test {
namespace {

constexpr uint16_t kNormal = 0x10F;
constexpr uint16_t kLarge = 0x210F;

Expansion expand(const std::vector<uint8_t>& file, Collector& c) {
  return expand_pklite(file.data(), head_count(file), source(file), c.sink());
}

std::vector<Token> ended(std::vector<Token> tokens) {
  tokens.push_back(end_code());
  return tokens;
}

std::vector<uint8_t> exe(const std::vector<Token>& tokens, uint16_t version) {
  return pklite_exe(pklite_stream(ended(tokens), (version & 0x2000) != 0), version);
}

// The header tests of both models; what they refuse is not expanded.
TEST(PkliteTest, AnswersFromTheHead) {
  const std::vector<uint8_t> good_exe = exe(literals({1, 2, 3}), kNormal);
  const std::vector<uint8_t> good_com = pklite_com(pklite_stream({end_code()}, false), kNormal);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    size_t at;
    std::vector<uint8_t> bytes;  // written over the file at `at`
    size_t count;
    PkliteTest expected;
  } cases[] = {
      {"EXE", good_exe, 0, {}, 1024, kPklite},
      {"EXE, one relocation entry", good_exe, 6, {1, 0}, 1024, kPklite},
      {"EXE, two relocation entries", good_exe, 6, {2, 0}, 1024, kNotPklite},
      {"EXE without PK", good_exe, 30, {'P', 'k'}, 1024, kNotPklite},
      {"EXE, extra compression", good_exe, 28, {0x0F, 0x31}, 1024, kPkliteExtraCompressed},
      {"EXE, header past the head", good_exe, 0, {}, 107, kPkliteUnhandled},
      {"EXE, header past the 1024 bytes used", good_exe, 24, {0xF0, 0x03}, 2048, kPkliteUnhandled},
      {"102 bytes", good_exe, 0, {}, 102, kNotPklite},
      {"COM, PKLI", good_com, 0, {}, 1024, kPklite},
      {"COM, PKli", good_com, 48, {'l', 'i'}, 1024, kPklite},
      {"COM, PKLi", good_com, 48, {'L', 'i'}, 1024, kNotPklite},
      {"COM, PK C at 38",
       good_com,
       36,
       {0x0F, 0x01, 'P', 'K', ' ', 'C', 0, 0, 0, 0, 0, 0},
       1024,
       kPklite},
      {"COM, extra compression", good_com, 44, {0x0F, 0x11}, 1024, kPkliteExtraCompressed},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> head = k.file;
    head.resize(2048);
    std::copy(k.bytes.begin(), k.bytes.end(), head.begin() + static_cast<long>(k.at));
    EXPECT_EQ(is_pklite(head.data(), k.count), k.expected) << k.name;
    if (k.expected == kPklite) continue;
    Collector c;  // what is_pklite refuses is never expanded
    EXPECT_EQ(expand_pklite(head.data(), k.count, source(head), c.sink()), Expansion::kNotExpanded);
    EXPECT_TRUE(c.calls.empty()) << k.name;
  }
}

// Every plain sample expands to its original's load image; the six with
// extra compression are left alone.
TEST(PkliteTest, SamplesExpandToTheOriginalLoadImage) {
  VELTRA_NEED_ORACLE(support::sharedOracle("oracles/packed/pklite"));
  auto load_image = [](const char* name) {
    const std::vector<uint8_t> file = read_sample(kSamples / "pklite" / name);
    EXPECT_EQ(is_pklite(file.data(), head_count(file)), kNotPklite) << name;
    const size_t start = host::le16(file.data() + 8) * 16u;
    return std::vector<uint8_t>(file.begin() + static_cast<long>(start), file.end());
  };
  const std::vector<uint8_t> small = load_image("test-t.exe");
  const std::vector<uint8_t> large = load_image("test-h.exe");
  ASSERT_EQ(small.size(), 2612u);
  ASSERT_EQ(large.size(), 39490u);
  int expanded = 0;
  int extra = 0;
  for (const auto& entry : fs::directory_iterator(kSamples / "pklite")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("test-", 0) == 0) continue;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = read_sample(entry.path());
    Collector c;
    if (name.find('r') != std::string::npos) {
      EXPECT_EQ(is_pklite(file.data(), head_count(file)), kPkliteExtraCompressed);
      EXPECT_EQ(expand(file, c), Expansion::kNotExpanded);
      EXPECT_TRUE(c.calls.empty());
      ++extra;
      continue;
    }
    EXPECT_EQ(is_pklite(file.data(), head_count(file)), kPklite);
    EXPECT_EQ(expand(file, c), Expansion::kEndCode);
    EXPECT_TRUE(c.agree);
    EXPECT_TRUE(c.image == (name[0] == 'h' ? large : small)) << c.image.size() << " bytes";
    EXPECT_EQ(c.calls.front().kind, 'e');
    EXPECT_EQ(c.entryClass, kExpandEntryClassExe);
    EXPECT_EQ(c.entryKind, kExpandKindExeEntry);
    ++expanded;
  }
  EXPECT_EQ(expanded, 18);
  EXPECT_EQ(extra, 6);
}

// A chunk ends where the output reaches window position 16106 (normal) or
// 16096 (large), 7914 or 7904 bytes; later chunks are searched with the 128
// bytes before them, and a last chunk shorter than 6144 bytes gives the
// tail search the last 6144 expanded bytes.
TEST(PkliteTest, SearchesChunksWithOverlapAndTheTail) {
  struct Case {
    uint16_t version;
    size_t size;
    std::vector<Call> calls;  // after the entry
  } cases[] = {
      {kNormal, 100, {{'h', 0, 100}, {'w', 0, 100}, {'t', 0, 100}}},
      {kNormal, 7914, {{'h', 0, 7914}, {'w', 0, 7914}, {'w', 7786, 128}, {'t', 1770, 6144}}},
      {kNormal,
       20000,
       {{'h', 0, 7914}, {'w', 0, 7914}, {'w', 7786, 8042}, {'w', 15700, 4300}, {'t', 13856, 6144}}},
      {kNormal,
       22828,
       {{'h', 0, 7914}, {'w', 0, 7914}, {'w', 7786, 8042}, {'w', 15700, 7128}, {'t', 15828, 7000}}},
      {kLarge,
       20000,
       {{'h', 0, 7904}, {'w', 0, 7904}, {'w', 7776, 8032}, {'w', 15680, 4320}, {'t', 13856, 6144}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    const std::vector<uint8_t> image = sample_image(k.size, 5);
    Collector c;
    EXPECT_EQ(expand(exe(literals(image), k.version), c), Expansion::kEndCode);
    std::vector<Call> expected = {{'e', 0x100, 0}};
    expected.insert(expected.end(), k.calls.begin(), k.calls.end());
    EXPECT_EQ(c.calls, expected);
    EXPECT_TRUE(c.agree);
    EXPECT_EQ(c.image, image);
    EXPECT_TRUE(
        std::equal(c.tail.begin(), c.tail.end(), image.end() - static_cast<long>(c.tail.size())));
  }
}

// Every length code of both models (with the escapes up to the longest
// match), distances with every high byte up to 8191, segment marks in the
// large model, greedy matches over a long image; the sink's bias is added
// to every byte.
TEST(PkliteTest, ExpandsEveryCodeOfBothModels) {
  const std::vector<uint8_t> image = sample_image(50000, 13);
  for (uint16_t version : {kNormal, kLarge}) {
    const bool large = version == kLarge;
    const size_t longest = large ? 278 : 264;
    std::vector<Token> tokens = tokenize(image, 8191, longest);
    for (size_t length = 2; length <= longest; ++length) {
      tokens.push_back(match(length == 2 ? 1 + length : 1 + (length * 997) % 8191, length));
    }
    for (size_t high = 0; high < 32; ++high) tokens.push_back(match(high << 8 | 0xFF, 3));
    tokens.push_back(match(255, 2));
    if (large) tokens.push_back(segment());
    tokens.push_back(match(8191, longest));
    const std::vector<uint8_t> expected = apply(tokens);
    for (uint8_t bias : {0, 0x3D}) {
      SCOPED_TRACE(std::to_string(version) + " bias " + std::to_string(bias));
      Collector c;
      c.bias = bias;
      EXPECT_EQ(expand(exe(tokens, version), c), Expansion::kEndCode);
      EXPECT_TRUE(c.agree);
      EXPECT_TRUE(c.image == expected);
    }
  }
}

TEST(PkliteTest, ReadsTheFileAtOffsets) {
  const std::vector<Token> tokens = tokenize(sample_image(80000, 17), 8191, 264);
  expect_expands_from_file(expand_pklite, exe(tokens, kNormal), apply(tokens));
}

// The entry window: an EXE's from the original CS:IP words behind the
// relocation table; a COM image that starts with a jump has its target
// (also under the bias), any other COM image none.
TEST(PkliteTest, AnnouncesTheEntryPoint) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t bias;
    std::vector<Call> calls;
    int entryClass;
    uint32_t kind;
  } cases[] = {
      {"EXE",
       pklite_exe(pklite_stream(ended(literals({1, 2, 3})), false), kNormal, 0x10, 0x20),
       0,
       {{'e', 0x210, 0}, {'h', 0, 3}, {'w', 0, 3}, {'t', 0, 3}},
       kExpandEntryClassExe,
       kExpandKindExeEntry},
      {"EXE, entry wrapped at 1 MiB",
       pklite_exe(pklite_stream(ended(literals({1})), false), kNormal, 0x20, 0xFFFF),
       0,
       {{'e', 0x10, 0}, {'h', 0, 1}, {'w', 0, 1}, {'t', 0, 1}},
       kExpandEntryClassExe,
       kExpandKindExeEntry},
      {"COM starting with a jump",
       pklite_com(pklite_stream(ended(literals({0xE9, 0x34, 0x12, 0x90})), true), 0x2100),
       0x3D,
       {{'e', 0x1237, 0}, {'h', 0, 4}, {'w', 0, 4}, {'t', 0, 4}},
       kExpandEntryClassJump,
       kExpandKindJumpEntry},
      {"COM starting with a call",
       pklite_com(pklite_stream(ended(literals({0xE8, 0x34, 0x12, 0x90})), false), kNormal),
       0,
       {{'h', 0, 4}, {'w', 0, 4}, {'t', 0, 4}},
       0,
       0},
      {"COM with a jump only",
       pklite_com(pklite_stream(ended(literals({0xE9, 0x34})), false), kNormal),
       0,
       {{'h', 0, 2}, {'w', 0, 2}, {'t', 0, 2}},
       0,
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Collector c;
    c.bias = k.bias;
    expand(k.file, c);
    EXPECT_EQ(c.calls, k.calls);
    EXPECT_EQ(c.entryClass, k.entryClass);
    EXPECT_EQ(c.entryKind, k.kind);
  }
}

// Without the 0A 0B 0C 0D marker only version 1.00 is expanded, with its
// data from offset 112.
TEST(PkliteTest, VersionOneWithoutMarkerStartsAt112) {
  const std::vector<Token> tokens = {literal('x'), literal('y'), end_code()};
  for (bool com : {false, true}) {
    for (uint16_t version : {0x100, 0x103}) {
      SCOPED_TRACE(std::to_string(com) + " " + std::to_string(version));
      std::vector<uint8_t> file = com ? pklite_com({}, version) : pklite_exe({}, version);
      file.resize(112);
      std::fill(file.begin() + 100, file.end(), 0);
      const std::vector<uint8_t> stream = pklite_stream(tokens, false);
      file.insert(file.end(), stream.begin(), stream.end());
      Collector c;
      const Expansion result = expand(file, c);
      if (version == 0x100) {
        EXPECT_EQ(result, Expansion::kEndCode);
        EXPECT_EQ(c.image, (std::vector<uint8_t>{'x', 'y'}));
      } else {
        EXPECT_EQ(result, Expansion::kNotExpanded);
        EXPECT_TRUE(c.calls.empty());
      }
    }
  }
}

// Corrupt data and the end of the file end the expansion; what was
// expanded is still searched.
TEST(PkliteTest, HostileStreamsEndTheExpansion) {
  const std::vector<uint8_t> start = sample_image(40, 3);
  auto after_start = [&](std::vector<Token> tokens) {
    std::vector<Token> all = literals(start);
    all.insert(all.end(), tokens.begin(), tokens.end());
    return all;
  };
  const std::vector<Token> long_run = after_start(tokenize(sample_image(30000, 4), 8191, 264));
  const std::vector<uint8_t> whole = pklite_stream(long_run, false);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    Expansion result;
    std::vector<uint8_t> expanded;  // empty: a prefix of the long run
  } cases[] = {
      {"distance before the start", pklite_stream(after_start({match(41, 3)}), false),
       Expansion::kCorrupt, start},
      {"farthest distance from the first bytes",
       pklite_stream(after_start({match(8191, 3)}), false), Expansion::kCorrupt, start},
      {"distance 0", pklite_stream(after_start({match(0, 5)}), false), Expansion::kCorrupt, start},
      {"no end code", whole, Expansion::kInputEnded, apply(long_run)},
      {"file cut short",
       std::vector<uint8_t>(whole.begin(), whole.begin() + 5000),
       Expansion::kInputEnded,
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = pklite_exe(k.stream, kNormal);
    file.resize(file.size() - 16);  // the stream runs to the end of the file
    Collector c;
    EXPECT_EQ(expand(file, c), k.result);
    expect_searched_until_the_end(c, k.expanded, apply(long_run), 5000);
  }
}

TEST(PkliteTest, StopsAtTheBoundOnExpandedBytes) {
  std::vector<Token> tokens = {literal(0xA5)};
  tokens.insert(tokens.end(), kExpandedLimit / 264 + 10, match(1, 264));
  Collector c;
  EXPECT_EQ(expand(pklite_exe(pklite_stream(tokens, false), kNormal), c), Expansion::kLimit);
  EXPECT_TRUE(c.agree);
  EXPECT_EQ(c.image, std::vector<uint8_t>(kExpandedLimit, 0xA5));
  EXPECT_EQ(c.calls.back(), (Call{'t', kExpandedLimit - c.tail.size(), c.tail.size()}));
}

// The compressed data may start past the end of a short file: nothing is
// expanded or searched, but the EXE's entry is known.
TEST(PkliteTest, DataPastTheFileExpandNothing) {
  std::vector<uint8_t> file = pklite_exe({}, kNormal);
  file.resize(124);
  Collector c;
  EXPECT_EQ(expand(file, c), Expansion::kInputEnded);
  EXPECT_EQ(c.calls, (std::vector<Call>{{'e', 0x100, 0}}));
}

}  // namespace
}  // namespace scan::unpack_test
