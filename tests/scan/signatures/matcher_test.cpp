// The signature matcher: index, buffer scan, gaps, skips, filters and the
// search of one pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "scan/signatures/matcher.h"
#include "tests/scan/signatures/pattern_support.h"

namespace scan {
namespace {

using testing::biased;
using testing::compile;
using testing::gap;
using testing::lit;
using testing::skip;
using testing::TestList;

constexpr uint32_t kComWhole = sigflag::kCom | sigflag::kWholeBuffer;

// n random letters of a, b and c.
std::string randomWord(std::mt19937& random, int n) {
  std::string w;
  for (int i = 0; i < n; ++i) w += static_cast<char>('a' + random() % 3);
  return w;
}

// Scans plain text as a COM file's whole buffer (class 0) and returns the hits.
uint32_t scan_plain(TestList& t, const std::string& text, uint32_t kind = sigflag::kCom) {
  EXPECT_EQ(build_sig_index(t.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount), 0);
  clear_found(t.list());
  active_kind_mask = kind;
  std::vector<uint8_t> buf = biased(text);
  return scan_buffer(buf.data(), buf.size(), 0);
}

TEST(Matcher, OnePieceLiteralMustLieWhollyInTheBuffer) {
  TestList t;
  t.add(kComWhole, {lit("XYZ")});
  EXPECT_NE(scan_plain(t, "....XYZ") & sigflag::kCom, 0u);
  EXPECT_TRUE(t.entries[0].flags & sigflag::kFound);
  EXPECT_EQ(scan_plain(t, "....XY"), 0u);
  EXPECT_FALSE(t.entries[0].flags & sigflag::kFound);
}

TEST(Matcher, GapAcceptsZeroToItsMaximum) {
  struct Case {
    const char* text;
    bool hit;
  } cases[] = {
      {"..AB..", true}, {"..AxB..", true}, {"..AxyzB..", true}, {"..AwxyzB..", false},
      // The first B does not let C follow; the second does.
      {"..AB.BC", true}, {"..ABBC", true}, {"..AB..xBC", false}, {"..ABxBxyzBC", false},
  };
  for (const Case& c : cases) {
    TestList t;
    std::string s = c.text;
    if (s.find('C') == std::string::npos) {
      t.add(kComWhole, {lit("A"), gap(3), lit("B")});
    } else {
      t.add(kComWhole, {lit("A"), gap(3), lit("B"), lit("C")});
    }
    EXPECT_EQ(scan_plain(t, s) != 0, c.hit) << s;
  }
}

TEST(Matcher, TrailingSkipNeedsItsBytes) {
  TestList t;
  t.add(kComWhole, {lit("AB"), skip(2)});
  EXPECT_EQ(scan_plain(t, "...ABx"), 0u);
  EXPECT_NE(scan_plain(t, "...ABxy"), 0u);
  t = {};
  t.add(kComWhole, {lit("A"), skip(2), lit("Z")});
  EXPECT_NE(scan_plain(t, "A..Z"), 0u);
  EXPECT_EQ(scan_plain(t, "A.Z."), 0u);
}

TEST(Matcher, KindAndClassFiltersExcludeEntries) {
  TestList t;
  t.add(sigflag::kExe | sigflag::kWholeBuffer, {lit("VIRUS")});
  EXPECT_EQ(scan_plain(t, "a VIRUS here", sigflag::kCom), 0u);
  EXPECT_FALSE(t.entries[0].flags & sigflag::kFound);
  EXPECT_NE(scan_plain(t, "a VIRUS here", sigflag::kExe), 0u);
  // An active kind mask that the class filter empties reads nothing.
  EXPECT_EQ(scan_plain(t, "a VIRUS here", sigflag::kExeEntry | sigflag::kComEntry), 0u);
}

TEST(Matcher, EntriesSharingAFirstLiteralAreAllReported) {
  TestList t;
  t.add(kComWhole | sigflag::kLastReported, {lit("SAME"), lit("1")});
  t.add(kComWhole | sigflag::kCleanTarget, {lit("SAME"), gap(2), lit("2")});
  t.add(kComWhole | sigflag::kBin, {lit("SAME"), lit("3")});
  uint32_t hits = scan_plain(t, "SAME1 SAME..2");
  EXPECT_EQ(hits & (sigflag::kLastReported | sigflag::kCleanTarget | sigflag::kBin),
            sigflag::kLastReported | sigflag::kCleanTarget);
  EXPECT_TRUE(t.entries[0].flags & sigflag::kFound);
  EXPECT_TRUE(t.entries[1].flags & sigflag::kFound);
  EXPECT_FALSE(t.entries[2].flags & sigflag::kFound);
}

TEST(Matcher, EmptyBufferFindsNothing) {
  TestList t;
  t.add(kComWhole, {lit("A")});
  EXPECT_EQ(scan_plain(t, ""), 0u);
}

TEST(Matcher, EntryWindowClassesUseTheirOwnFilter) {
  TestList t;
  t.add(sigflag::kExe | sigflag::kExeEntry, {lit("ENTRY")});
  ASSERT_EQ(build_sig_index(t.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount), 0);
  std::vector<uint8_t> buf = biased("..ENTRY..");
  active_kind_mask = sigflag::kExe | sigflag::kExeEntry | sigflag::kExeLongEntry;
  EXPECT_NE(scan_buffer(buf.data(), buf.size(), 5), 0u);
  EXPECT_EQ(scan_buffer(buf.data(), buf.size(), 0), 0u);  // not a whole-buffer entry
  active_kind_mask = sigflag::kExe;                          // no entry-window bit
  EXPECT_EQ(scan_buffer(buf.data(), buf.size(), 5), 0u);
}

TEST(Matcher, SystemAreaIndexShiftsTheFlags) {
  TestList t;
  t.add(sigflag::kBootSector, {lit("BOOT")});
  t.add(sigflag::kPartitionTable, {lit("BOOT")});
  const uint32_t boot[] = {sigflag::kBootSector};
  ASSERT_EQ(build_sig_index(t.list(), sigflag::kBootSector, kSystemAreaShift, boot, 1), 0);
  active_kind_mask = sigflag::kBootSector;
  std::vector<uint8_t> buf = biased("xxBOOTxx");
  EXPECT_EQ(scan_buffer(buf.data(), buf.size(), 0), sigflag::kBootSector);
  EXPECT_TRUE(t.entries[0].flags & sigflag::kFound);
  EXPECT_FALSE(t.entries[1].flags & sigflag::kFound);
}

TEST(Matcher, IndexRejectsUnusablePatterns) {
  TestList t;
  t.add(kComWhole, {lit("A")});
  const uint32_t nine[9] = {};
  EXPECT_EQ(build_sig_index(t.list(), kFileSelectMask, 0, nine, 9), kTooManyClasses);
  const std::vector<std::vector<testing::Piece>> bad = {
      {skip(2), lit("A")}, {gap(2), lit("A")}, {lit("A"), gap(2)}, {lit("A"), gap(2), skip(1)},
      {lit("")}};
  for (const auto& pieces : bad) {
    TestList b;
    b.add(kComWhole, pieces);
    EXPECT_EQ(build_sig_index(b.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount),
              kBadFirstPieceCount);
  }
  // A select mask that leaves out entries the classes take: the room
  // counted runs out.
  TestList mixed;
  mixed.add(kComWhole, {lit("A")});
  mixed.add(sigflag::kWholeBuffer, {lit("A")});
  const uint32_t whole[] = {sigflag::kWholeBuffer};
  EXPECT_EQ(build_sig_index(mixed.list(), sigflag::kBootSector, 0, whole, 1), kSlotsExhausted);
  EXPECT_EQ(build_sig_index(mixed.list(), sigflag::kCom, 0, whole, 1), kNodesExhausted);
  const uint32_t boot[] = {sigflag::kBootSector};
  EXPECT_EQ(build_sig_index(mixed.list(), sigflag::kCom, 0, boot, 1), kSlotsLeft);
  // A pattern with no pieces is never searched and needs no index room.
  TestList empty;
  empty.add(kComWhole, {});
  EXPECT_EQ(build_sig_index(empty.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount), 0);
}

TEST(Matcher, SearchPatternReturnsTheLeftmostFullMatch) {
  std::vector<uint8_t> pat = compile({lit("AB"), gap(2), lit("CD")});
  std::vector<uint8_t> buf = biased("AB....ABxCD..ABCD");
  EXPECT_EQ(search_pattern(pat.data() + 1, buf.data(), buf.size()), 6);
  std::vector<uint8_t> one = compile({lit("CD")});
  EXPECT_EQ(search_pattern(one.data() + 1, buf.data(), buf.size()), 9);
  std::vector<uint8_t> none = biased("ABxxxCD");
  EXPECT_EQ(search_pattern(pat.data() + 1, none.data(), none.size()), -1);
}

TEST(Matcher, FindLiteralStaysInsideTheWindow) {
  std::vector<uint8_t> literal = {2, 'a', 'b'};
  const uint8_t text[] = {'x', 'a', 'a', 'b', 'a'};
  EXPECT_EQ(find_literal(literal.data(), 4, text), 2);
  EXPECT_EQ(find_literal(literal.data(), 3, text), -1);
  EXPECT_EQ(find_literal(literal.data(), 1, text), -1);
}

TEST(Matcher, BiasTransformsRoundTrip) {
  uint8_t plain[] = {0x00, 0x7F, 0xFF, 0xC3};
  uint8_t copy[4];
  bias_copy(copy, plain, 4);
  EXPECT_EQ(copy[2], static_cast<uint8_t>(0xFF + kPatternBias));
  unbias_buffer(copy, 4);
  EXPECT_EQ(std::memcmp(copy, plain, 4), 0);
  bias_buffer(copy, 4);
  uint8_t back[4];
  unbias_copy(back, copy, 4);
  EXPECT_EQ(std::memcmp(back, plain, 4), 0);
}

// Ten gaps over a run of one byte, with a final literal that never comes:
// without the memory of failed states this is about 10^10 steps per position.
TEST(Matcher, ManyGapsOverRepetitiveBytesStayLinear) {
  std::vector<testing::Piece> pieces = {lit("A")};
  for (int i = 0; i < 10; ++i) {
    pieces.push_back(gap(9));
    pieces.push_back(lit("A"));
  }
  pieces.push_back(lit("B"));
  TestList t;
  t.add(kComWhole, pieces);
  EXPECT_EQ(scan_plain(t, std::string(2000, 'A')), 0u);
  std::string hit(2000, 'A');
  hit += "B";
  EXPECT_NE(scan_plain(t, hit), 0u);
  std::vector<uint8_t> pat = compile(pieces);
  std::vector<uint8_t> buf = biased(hit);
  // Ten steps of 0 to 9 bytes and an A end at the last A: 100 bytes at most.
  EXPECT_EQ(search_pattern(pat.data() + 1, buf.data(), buf.size()), 1999 - 100);
}

// The indexed scan finds an entry exactly when searching its pattern alone
// does: short first literals over a three-letter text put matches at every
// position, the last byte included, and share first and second bytes.
TEST(Matcher, IndexedScanAgreesWithSearchingEachPattern) {
  std::mt19937 random(11);
  auto word = [&](int n) { return randomWord(random, n); };
  for (int round = 0; round < 200; ++round) {
    TestList t;
    const int entries = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < entries; ++i) {
      std::vector<testing::Piece> pieces = {lit(word(1 + static_cast<int>(random() % 3)))};
      if (random() % 2) pieces.push_back(gap(1 + random() % 3));
      if (random() % 2 || pieces.size() == 2) pieces.push_back(lit(word(1)));
      t.add(kComWhole, pieces);
    }
    const std::string text = word(1 + static_cast<int>(random() % 12));
    scan_plain(t, text);
    const std::vector<uint8_t> buf = biased(text);
    for (const virus_sig& e : t.entries) {
      if (e.pat == nullptr) continue;
      const bool alone = search_pattern(e.pat, buf.data(), buf.size()) >= 0;
      EXPECT_EQ((e.flags & sigflag::kFound) != 0, alone) << text << " round " << round;
    }
  }
}

// One pass over overlapping requests finds and marks what scan_buffer
// finds over each request alone: random entries in random classes (first
// literals of two bytes or more in every other round, so the three-byte
// filter is used), and requests with their own class, stretch and kind
// mask that share bytes, their ends included.
TEST(Matcher, RequestsInOnePassAgreeWithScanningEachAlone) {
  std::mt19937 random(5);
  auto word = [&](int n) { return randomWord(random, n); };
  const uint32_t kinds[] = {sigflag::kCom, sigflag::kExe, sigflag::kCom | sigflag::kOtherProgram};
  const uint32_t classes[] = {sigflag::kClass1, sigflag::kClass4, sigflag::kWholeBuffer,
                              sigflag::kComEntry, sigflag::kExeEntry | sigflag::kExeLongEntry};
  for (int round = 0; round < 300; ++round) {
    TestList t;
    const int entries = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < entries; ++i) {
      const int shortest = 1 + round % 2;
      std::vector<testing::Piece> pieces = {lit(word(shortest + static_cast<int>(random() % 3)))};
      if (random() % 2) pieces.push_back(gap(1 + random() % 3));
      if (random() % 2 || pieces.size() == 2) pieces.push_back(lit(word(1)));
      t.add(kinds[random() % 3] | classes[random() % 5] | classes[random() % 5], pieces);
    }
    ASSERT_EQ(build_sig_index(t.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount), 0);
    const std::vector<uint8_t> buf = biased(word(1 + static_cast<int>(random() % 40)));
    std::vector<ScanRequest> requests(1 + random() % 5);
    for (ScanRequest& r : requests) {
      r.start = random() % buf.size();
      r.length = random() % (buf.size() - r.start + 1);
      r.cls = static_cast<int>(random() % kFileClassCount);
      r.kind_mask = kinds[random() % 3] | sigflag::kExeEntry | sigflag::kComEntry |
                    (random() % 2 ? sigflag::kExeLongEntry : 0);
    }
    clear_found(t.list());
    for (const ScanRequest& r : requests) {
      active_kind_mask = r.kind_mask;
      scan_buffer(buf.data() + r.start, r.length, r.cls);
    }
    std::vector<uint32_t> alone;
    for (const virus_sig& e : t.entries) alone.push_back(e.flags & sigflag::kFound);
    clear_found(t.list());
    active_kind_mask = 0x1234;
    scan_requests(buf.data(), requests.data(), requests.size());
    EXPECT_EQ(active_kind_mask, 0x1234u);
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(t.entries[i].flags & sigflag::kFound, alone[i])
          << "round " << round << " entry " << i;
    }
  }
}

// The memory of failures changes no result: random gap patterns over a
// two-letter alphabet, with and without it.
TEST(Matcher, MemoAgreesWithThePlainWalk) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<testing::Piece> pieces = {lit("a")};
    int more = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < more; ++i) {
      switch (random() % 3) {
        case 0: pieces.push_back(gap(1 + random() % 4)); [[fallthrough]];
        case 1: pieces.push_back(lit(random() % 2 ? "a" : "ab")); break;
        default: pieces.push_back(skip(1 + random() % 2)); break;
      }
    }
    std::string text;
    for (int i = 0; i < 40; ++i) text += random() % 3 ? 'a' : 'b';
    std::vector<uint8_t> pat = compile(pieces);
    std::vector<uint8_t> buf = biased(text);
    PatternShape shape = pattern_shape(pat.data() + 1);
    ASSERT_TRUE(shape.ok);
    std::vector<uint32_t> stamps(shape.gaps * (shape.span + 1));
    MatchMemo memo{stamps.data(), stamps.size(), static_cast<size_t>(shape.gaps),
                   static_cast<size_t>(shape.span + 1), 0, nullptr};
    const uint8_t* rest = pat.data() + 4;  // after pc and the one-byte literal
    for (size_t at = 0; at + 1 <= buf.size(); ++at) {
      if (buf[at] != pat[3]) continue;
      memo.begin(buf.data() + at + 1);
      ptrdiff_t left = static_cast<ptrdiff_t>(buf.size() - at - 1);
      EXPECT_EQ(match_rest(pat[1] - 1, rest, left, buf.data() + at + 1, &memo),
                match_rest(pat[1] - 1, rest, left, buf.data() + at + 1))
          << text << " at " << at;
    }
  }
}

}  // namespace
}  // namespace scan
