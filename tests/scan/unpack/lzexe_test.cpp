// LZEXE: the header test, the expansion of the real samples and of
// streams of our own compressor, the windows the sink is given, and
// hostile streams and headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scan/unpack/unpack_support.h"
#include "tests/support/oracle.h"

namespace scan::unpack_test {
namespace {

Expansion expand(const std::vector<uint8_t>& file, Collector& c) {
  return expand_lzexe(file.data(), head_count(file), source(file), c.sink());
}

std::vector<uint8_t> with_end(std::vector<Token> tokens,
                              const std::vector<uint8_t>& file_tail = {}) {
  tokens.push_back(end_code());
  std::vector<uint8_t> file = lzexe_file(lzexe_stream(tokens));
  file.insert(file.end(), file_tail.begin(), file_tail.end());
  return file;
}

TEST(LzexeTest, RecognisesTheHeader) {
  const std::vector<uint8_t> good = with_end(literals({1, 2, 3}));
  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;  // written over the good header at `at`
    size_t count;
    bool expected;
  } cases[] = {
      {"LZ91", 0, {}, 32, true},
      {"LZ09", 28, {'L', 'Z', '0', '9'}, 32, true},
      {"other mark", 28, {'L', 'Z', '9', '0'}, 32, false},
      {"31 bytes", 0, {}, 31, false},
      {"ZM", 0, {'Z', 'M'}, 32, false},
      {"3 header paragraphs", 8, {3, 0}, 32, false},
      {"relocations at 30", 24, {30, 0}, 32, false},
      {"overlay 1", 26, {1, 0}, 32, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> head = good;
    std::copy(c.bytes.begin(), c.bytes.end(), head.begin() + static_cast<long>(c.at));
    EXPECT_EQ(is_lzexe(head.data(), c.count), c.expected) << c.name;
  }
}

// The three real samples expand to the same 2612-byte image: zeros where the
// unpacker's reference output has its header, then its bytes, with the
// program's text at 2444.  The image fits the memory both headers ask for.
TEST(LzexeTest, SamplesExpandToTheProgramImage) {
  VELTRA_NEED_ORACLE(support::sharedOracle("oracles/packed/lzexe"));
  const std::vector<uint8_t> clear = read_sample(kSamples / "lzexe" / "clear.bin");
  ASSERT_EQ(clear.size(), 2612u);
  for (const char* name : {"lzexe90.bin", "lzexe91.bin", "lzexe91e.bin"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = read_sample(kSamples / "lzexe" / name);
    ASSERT_TRUE(is_lzexe(file.data(), head_count(file)));
    Collector c;
    EXPECT_EQ(expand(file, c), Expansion::kEndCode);
    EXPECT_TRUE(c.agree);
    ASSERT_EQ(c.image.size(), 2612u);
    EXPECT_EQ(std::vector<uint8_t>(c.image.begin(), c.image.begin() + 28),
              std::vector<uint8_t>(28, 0));
    EXPECT_TRUE(std::equal(c.image.begin() + 28, c.image.end(), clear.begin() + 28));
    EXPECT_EQ(std::string(c.image.begin() + 2444, c.image.begin() + 2459), "This is a test.");
    EXPECT_EQ(c.calls, (std::vector<Call>{{'h', 0, 2612}, {'w', 0, 2612}, {'t', 0, 2612}}));

    const size_t headerParagraphs = host::le16(file.data() + 8);
    const size_t block = (host::le16(file.data() + 22) + headerParagraphs) * 16;
    const size_t compressed = host::le16(file.data() + block + 8);
    const size_t increase = host::le16(file.data() + block + 10);
    EXPECT_LE(c.image.size(), (compressed + increase) * 16);
    const size_t load = file.size() - headerParagraphs * 16;
    EXPECT_LE(c.image.size(), load + host::le16(file.data() + 10) * 16u);
  }
  const std::vector<uint8_t> original = read_sample(kSamples / "pklite" / "test-t.exe");
  EXPECT_FALSE(is_lzexe(original.data(), head_count(original)));
}

// A window goes to the sink once more than 16384 bytes are expanded: its
// first 8192 bytes with the 128 after them (the first also to the start
// regions).  The rest, however short, gets the start regions when no
// window went before, the entry windows and the tail.
TEST(LzexeTest, SearchesWindowsAndTheLastPartialOne) {
  struct Case {
    size_t size;
    std::vector<Call> calls;
  } cases[] = {
      {100, {{'h', 0, 100}, {'w', 0, 100}, {'t', 0, 100}}},
      {16384, {{'h', 0, 16384}, {'w', 0, 16384}, {'t', 0, 16384}}},
      {16385, {{'h', 0, 8320}, {'w', 0, 8320}, {'w', 8192, 8193}, {'t', 8192, 8193}}},
      {40000,
       {{'h', 0, 8320},
        {'w', 0, 8320},
        {'w', 8192, 8320},
        {'w', 16384, 8320},
        {'w', 24576, 15424},
        {'t', 24576, 15424}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    const std::vector<uint8_t> image = sample_image(k.size, 7);
    Collector c;
    EXPECT_EQ(expand(with_end(literals(image)), c), Expansion::kEndCode);
    EXPECT_EQ(c.calls, k.calls);
    EXPECT_TRUE(c.agree);
    EXPECT_EQ(c.image, image);
    EXPECT_EQ(c.head, std::vector<uint8_t>(image.begin(),
                                           image.begin() + static_cast<long>(c.head.size())));
    EXPECT_TRUE(
        std::equal(c.tail.begin(), c.tail.end(), image.end() - static_cast<long>(c.tail.size())));
  }
}

// Every kind of step: short matches (lengths 2 to 5, distances up to 256),
// long ones with the length in the high byte (3 to 9) or in a byte of its
// own (up to 256), the farthest distance 8192, segment marks; the sink's
// bias is added to every byte.
TEST(LzexeTest, ExpandsEveryKindOfStep) {
  const std::vector<uint8_t> image = sample_image(60000, 3);
  std::vector<Token> tokens = tokenize(image, 8192, 256);
  std::vector<uint8_t> noise = sample_image(9000, 11);
  std::vector<Token> more = literals(noise);
  more.push_back(segment());
  for (size_t length = 2; length <= 256; ++length)
    more.push_back(match(length <= 5 ? 256 : 8192, length));
  more.push_back(match(1, 2));
  more.push_back(segment());
  more.push_back(match(8192, 9));
  tokens.insert(tokens.end(), more.begin(), more.end());
  const std::vector<uint8_t> expected = apply(tokens);
  for (uint8_t bias : {0, 0x3D}) {
    Collector c;
    c.bias = bias;
    EXPECT_EQ(expand(with_end(tokens), c), Expansion::kEndCode);
    EXPECT_TRUE(c.agree);
    EXPECT_EQ(c.image, expected);
  }
}

TEST(LzexeTest, ReadsTheFileAtOffsets) {
  const std::vector<Token> tokens = tokenize(sample_image(70000, 5), 8192, 256);
  expect_expands_from_file(expand_lzexe, with_end(tokens), apply(tokens));
}

// Corrupt data end the expansion, and so does the end of the file; what
// was expanded is still searched.
TEST(LzexeTest, HostileStreamsEndTheExpansion) {
  std::vector<uint8_t> start = sample_image(16, 1);
  start[6] = start[7] = 0;
  const std::vector<Token> first = literals(start);
  auto after_start = [&](std::vector<Token> tokens) {
    tokens.insert(tokens.begin(), first.begin(), first.end());
    return tokens;
  };
  const std::vector<Token> long_run = after_start(tokenize(sample_image(30000, 2), 8192, 256));
  const std::vector<uint8_t> whole = lzexe_stream(long_run);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    Expansion result;
    std::vector<uint8_t> expanded;
  } cases[] = {
      {"short match before the start", lzexe_stream(after_start({match(17, 3)})),
       Expansion::kCorrupt, start},
      {"long match 8192 back from the first bytes", lzexe_stream(after_start({match(8192, 3)})),
       Expansion::kCorrupt, start},
      {"no end code", whole, Expansion::kInputEnded, apply(long_run)},
      {"file cut short",
       std::vector<uint8_t>(whole.begin(), whole.begin() + 5000),
       Expansion::kInputEnded,
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Collector c;
    EXPECT_EQ(expand(lzexe_file_to_end(k.stream), c), k.result);
    expect_searched_until_the_end(c, k.expanded, apply(long_run), 5000);
  }
}

// Headers that point anywhere: nothing is expanded or searched.
TEST(LzexeTest, HeadersPointingAnywhereExpandNothing) {
  const std::vector<uint8_t> good = with_end(literals({1, 2, 3}));
  const size_t block = (host::le16(good.data() + 22) + 2u) * 16;
  struct Case {
    const char* name;
    size_t at;
    unsigned value;
    size_t count;
  } cases[] = {
      {"block past the end", 22, 0xFFFF, 32},
      {"block cut short", 22, static_cast<unsigned>(good.size() / 16 - 2), 32},
      {"data before the file", block + 8, 0xFFFF, 32},
      {"head too short", 0, 'M' | 'Z' << 8, 31},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = good;
    put16(file, k.at, k.value);
    Collector c;
    EXPECT_EQ(expand_lzexe(file.data(), k.count, source(file), c.sink()), Expansion::kNotExpanded);
    EXPECT_TRUE(c.calls.empty());
  }
}

// Matches that repeat one byte without an end code: the expansion stops at
// the bound, with the last window and the tail searched.
TEST(LzexeTest, StopsAtTheBoundOnExpandedBytes) {
  std::vector<Token> tokens = {literal(0x5A)};
  tokens.insert(tokens.end(), kExpandedLimit / 256 + 10, match(1, 256));
  Collector c;
  EXPECT_EQ(expand(lzexe_file(lzexe_stream(tokens)), c), Expansion::kLimit);
  EXPECT_TRUE(c.agree);
  EXPECT_EQ(c.image, std::vector<uint8_t>(kExpandedLimit, 0x5A));
  EXPECT_EQ(c.calls.back(), (Call{'t', kExpandedLimit - c.tail.size(), c.tail.size()}));
}

}  // namespace
}  // namespace scan::unpack_test
