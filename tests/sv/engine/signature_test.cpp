// Signature sets: chain order, duplicates, the all-zero key, sub-pattern
// gaps, region ends and the rolling key sum; and the window matchers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/signatures/signature_scan.h"
#include "sv/engine/matching.h"
#include "sv/signatures/signatures.h"

namespace sv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct Sub {
  std::string bytes;
  uint8_t gap;
};
struct Sig {
  std::string bytes;
  uint16_t id;
  std::vector<Sub> subs = {};
};

uint32_t insert(SignatureSet& set, const Sig& sig) {
  Bytes pattern = hex(sig.bytes);
  std::vector<Bytes> subBytes;
  for (const Sub& s : sig.subs) subBytes.push_back(hex(s.bytes));
  std::vector<SubPatternSpec> specs;
  for (size_t i = 0; i < sig.subs.size(); ++i) {
    specs.push_back(
        {subBytes[i].data(), static_cast<uint8_t>(subBytes[i].size()), sig.subs[i].gap});
  }
  return signatureSetInsert(set, pattern.data(), static_cast<uint16_t>(pattern.size()), sig.id,
                            specs.data(), static_cast<int>(specs.size()));
}

SignatureSet makeSet(const std::vector<Sig>& sigs, uint8_t mode = 0) {
  SignatureSet set;
  signatureSetInit(set, kBucketCount);
  set.mode = mode;
  for (const Sig& sig : sigs) EXPECT_EQ(insert(set, sig), 0u) << sig.bytes;
  return set;
}

// The same set with its scan index built; the original stays unindexed.
SignatureSet indexed(const SignatureSet& set) {
  SignatureSet copy = set;
  signatureSetFinish(copy);
  return copy;
}

// Scans through the chains and through the index; both must agree.
uint16_t scan(const SignatureSet& set, const Bytes& data, const Bytes& second = {},
              size_t* offset = nullptr) {
  uint16_t id = 0, indexedId = 0;
  size_t at = 0, indexedAt = 0;
  int n = signatureScan(set, data.data(), data.size(), &id, 1, second.data(), second.size(), &at);
  SignatureSet withIndex = indexed(set);
  const int widest = gVectorScan;
  // The index through each loop the processor has.
  for (int useVector = kVectorNone; useVector <= vectorScanSupported(); ++useVector) {
    gVectorScan = useVector;
    int indexedN = signatureScan(withIndex, data.data(), data.size(), &indexedId, 1, second.data(),
                                 second.size(), &indexedAt);
    EXPECT_EQ(n, indexedN) << "vector " << useVector;
    if (n == 1 && indexedN == 1) {
      EXPECT_EQ(id, indexedId) << "vector " << useVector;
      EXPECT_EQ(at, indexedAt) << "vector " << useVector;
    }
  }
  gVectorScan = widest;
  if (n == 1 && offset != nullptr) *offset = at;
  return n == 1 ? id : 0;
}

// The primary pattern used by the gap cases: P = 10 20 30 40 50.
constexpr const char* kP = "10 20 30 40 50";

struct MatchCase {
  const char* name;
  std::vector<Sig> sigs;
  std::string data;
  uint16_t expected;
};

// Mode 0: sub-patterns follow the primary match in the same region.
const MatchCase kMatchCases[] = {
    {"plain match inside data", {{kP, 7}}, "00 01 10 20 30 40 50 02", 7},
    {"no match", {{kP, 7}}, "10 20 30 40 51 00", 0},
    {"prefix: longer tried first", {{kP, 1}, {"10 20 30 40 50 66", 2}}, "10 20 30 40 50 66", 2},
    {"prefix: longer fails, shorter matches",
     {{kP, 1}, {"10 20 30 40 50 66", 2}},
     "10 20 30 40 50 67",
     1},
    {"prefix: inserted the other way", {{"10 20 30 40 50 66", 2}, {kP, 1}}, "10 20 30 40 50 67", 1},
    {"prefix: longer runs past the region end",
     {{kP, 1}, {"10 20 30 40 50 66", 2}},
     "10 20 30 40 50",
     1},
    {"gap 3: exactly three bytes on",
     {{kP, 3, {{"AA BB", 3}}}},
     "10 20 30 40 50 00 00 00 AA BB",
     3},
    {"gap 3: two bytes on is no match",
     {{kP, 3, {{"AA BB", 3}}}},
     "10 20 30 40 50 00 00 AA BB 00",
     0},
    {"gap 3: four bytes on is no match",
     {{kP, 3, {{"AA BB", 3}}}},
     "10 20 30 40 50 00 00 00 00 AA BB",
     0},
    {"gap 103: right after", {{kP, 4, {{"AA BB", 103}}}}, "10 20 30 40 50 AA BB", 4},
    {"gap 103: three bytes on", {{kP, 4, {{"AA BB", 103}}}}, "10 20 30 40 50 00 00 00 AA BB", 4},
    {"gap 103: four bytes on is too far",
     {{kP, 4, {{"AA BB", 103}}}},
     "10 20 30 40 50 00 00 00 00 AA BB",
     0},
    {"leftmost choice, no backtracking",
     {{kP, 5, {{"AA", 103}, {"CC", 0}}}},
     "10 20 30 40 50 AA AA CC",
     0},
    {"later sub-pattern after the leftmost choice",
     {{kP, 5, {{"AA", 103}, {"CC", 0}}}},
     "10 20 30 40 50 00 AA CC AA",
     5},
    {"sub-pattern ending at the region end",
     {{kP, 6, {{"AA BB", 1}}}},
     "10 20 30 40 50 00 AA BB",
     6},
    {"sub-pattern cut by the region end", {{kP, 6, {{"AA BB", 1}}}}, "10 20 30 40 50 00 AA", 0},
    {"gap range reaching past the end", {{kP, 6, {{"AA BB", 110}}}}, "10 20 30 40 50 00 00 AA", 0},
    {"duplicate with sub-patterns: later first",
     {{kP, 1, {{"AA", 0}}}, {kP, 2, {{"AA", 0}}}},
     "10 20 30 40 50 AA",
     2},
    {"duplicate with sub-patterns: earlier still kept",
     {{kP, 1, {{"AA", 0}}}, {kP, 2, {{"BB", 0}}}},
     "10 20 30 40 50 AA",
     1},
    {"all-zero key never stored", {{"00 00 00 00 00 11", 9}}, "00 00 00 00 00 11", 0},
};

TEST(SignatureScan, MatchTable) {
  for (const MatchCase& c : kMatchCases) {
    SignatureSet set = makeSet(c.sigs);
    EXPECT_EQ(scan(set, hex(c.data)), c.expected) << c.name;
  }
}

// A later match position is reported, with the offset of the first match.
TEST(SignatureScan, ReportsOffsetAndStopsAtMaxIds) {
  SignatureSet chains = makeSet({{kP, 7}, {"60 61 62 63 64", 8}});
  Bytes data = hex("00 00 00 60 61 62 63 64 10 20 30 40 50");
  for (const SignatureSet& set : {chains, indexed(chains)}) {
    size_t offset = 99;
    uint16_t ids[2] = {};
    EXPECT_EQ(signatureScan(set, data.data(), data.size(), ids, 1, nullptr, 0, &offset), 1);
    EXPECT_EQ(ids[0], 8);
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(signatureScan(set, data.data(), data.size(), ids, 2, nullptr, 0, nullptr), 2);
    EXPECT_EQ(ids[1], 7);
  }
}

// An insertion drops the index (so no record is missed) until it is rebuilt.
TEST(SignatureScan, InsertionAfterFinishIsFound) {
  SignatureSet set = makeSet({{kP, 7}});
  signatureSetFinish(set);
  ASSERT_NE(set.index, nullptr);
  ASSERT_EQ(insert(set, {"60 61 62 63 64", 8}), 0u);
  EXPECT_EQ(set.index, nullptr);
  EXPECT_EQ(scan(set, hex("60 61 62 63 64")), 8);
  signatureSetFinish(set);
  EXPECT_EQ(scan(set, hex("60 61 62 63 64")), 8);
  EXPECT_EQ(scan(set, hex("10 20 30 40 50")), 7);
}

// Random sets over a four-letter alphabet, so that buckets are shared,
// patterns prefix and repeat each other and keys are short or very long
// (sums past 16 bits): the index finds what the chains find, at the same
// offset, in both modes.
TEST(SignatureScan, IndexAgreesWithChains) {
  std::mt19937 random(5);
  const uint8_t small[] = {0x00, 0x01, 0x80, 0xFF}, high[] = {0x80, 0xFE, 0xFF, 0xFF};
  int matches = 0;
  for (int round = 0; round < 400; ++round) {
    bool longKey = round % 10 == 9;
    const uint8_t* letters = longKey ? high : small;
    auto fill = [&](Bytes& bytes) {
      for (uint8_t& b : bytes) b = letters[random() % 4];
    };
    SignatureSet set = makeSet({}, round % 3 == 0 ? 1 : 0);
    set.keyLength = static_cast<uint16_t>(longKey ? 258 + random() % 40 : 1 + round % 5);
    std::vector<Bytes> patterns;
    for (int i = 0, n = 1 + static_cast<int>(random() % 40); i < n; ++i) {
      Bytes pattern(set.keyLength + random() % 5);
      fill(pattern);
      std::vector<Bytes> subBytes(random() % 3 == 0 ? 1 + random() % 2 : 0);
      std::vector<SubPatternSpec> specs;
      for (Bytes& sub : subBytes) {
        sub.resize(1 + random() % 3);
        fill(sub);
        const uint8_t gaps[] = {0, 1, 2, 100, 102, 105};
        specs.push_back({sub.data(), static_cast<uint8_t>(sub.size()), gaps[random() % 6]});
      }
      ASSERT_EQ(signatureSetInsert(set, pattern.data(), static_cast<uint16_t>(pattern.size()),
                                   static_cast<uint16_t>(i + 1), specs.data(),
                                   static_cast<int>(specs.size())),
                0u);
      patterns.push_back(pattern);
    }
    EXPECT_EQ(indexed(set).index == nullptr, set.keyLength < 2) << "round " << round;
    for (int r = 0; r < 20; ++r) {
      Bytes data(random() % (longKey ? 400 : 64)), second(random() % 16);
      fill(data);
      fill(second);
      const Bytes& planted = patterns[random() % patterns.size()];
      if (planted.size() <= data.size()) {
        size_t at = random() % (data.size() - planted.size() + 1);
        std::copy(planted.begin(), planted.end(), data.begin() + static_cast<long>(at));
      }
      if (scan(set, data, second) != 0) ++matches;
    }
  }
  EXPECT_GT(matches, 2000);
}

std::vector<uint16_t> chainIds(const SignatureSet& set, const std::string& key) {
  Bytes bytes = hex(key);
  uint16_t sum = 0;
  for (size_t i = 0; i < set.keyLength; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  std::vector<uint16_t> ids;
  for (const SignatureRecord* r = set.buckets[sum % set.bucketCount]; r; r = r->next)
    ids.push_back(r->virusId);
  return ids;
}

TEST(SignatureSetInsert, ChainOrderAndDuplicates) {
  // One bucket: every pattern's first five bytes sum to 0xF0.
  SignatureSet set = makeSet({{"10 20 30 40 50 02", 1},
                              {"10 20 30 40 50", 2},
                              {"50 40 30 20 10", 3},
                              {"10 20 30 40 50 01", 4},
                              {"10 20 30 40 50 02", 5},            // duplicate: dropped
                              {"50 40 30 20 10", 6, {{"AA", 0}}},  // kept, before id 3
                              {"10 20 30 40 50", 7}});             // duplicate: dropped
  EXPECT_EQ((chainIds(set, "10 20 30 40 50")), (std::vector<uint16_t>{4, 1, 2, 6, 3}));
  EXPECT_EQ(set.count, 5);
}

TEST(SignatureSetInsert, FailureCodes) {
  SignatureSet set = makeSet({});
  EXPECT_EQ(insert(set, {"10 20 30 40", 1}) & 0xFFFF, kInsertTooShort);
  set.keyLength = 2;
  EXPECT_EQ(insert(set, {"10 20", 1}), 0u);
  EXPECT_EQ(insert(set, {"00 00 33", 2}), 0u);  // all-zero key: accepted, not stored
  EXPECT_EQ(set.count, 1);
  SignatureSet noBuckets;  // never initialised: no bucket count
  EXPECT_EQ(insert(noBuckets, {"10 20 30 40 50", 1}) & 0xFFFF, kInsertNoMemory);
}

// Rerun over every shorter region: the rolling sum must find the pattern
// exactly when it lies wholly inside the region, at its offset.
TEST(SignatureScan, EveryPlacementAndRegionEnd) {
  SignatureSet set = makeSet({{"FE 01 FF 80 7F 11 22", 42, {{"33", 101}}}});
  Bytes pattern = hex("FE 01 FF 80 7F 11 22 00 33");
  for (size_t at = 0; at + pattern.size() <= 40; ++at) {
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 200);
    std::copy(pattern.begin(), pattern.end(), data.begin() + static_cast<long>(at));
    for (size_t end = 0; end <= data.size(); ++end) {
      Bytes region(data.begin(), data.begin() + static_cast<long>(end));
      size_t offset = 0;
      bool inside = at + pattern.size() <= end;
      ASSERT_EQ(scan(set, region, {}, &offset), inside ? 42 : 0) << "at " << at << " end " << end;
      if (inside) {
        EXPECT_EQ(offset, at);
      }
    }
  }
}

TEST(SignatureScan, SkeletonModeSearchesSubPatternsInSecondRegion) {
  SignatureSet set = makeSet({{"E8 5D 81 B4 CD", 9, {{"CD 21", 110}}}}, 1);
  Bytes skeleton = hex("90 E8 5D 81 B4 CD");
  EXPECT_EQ(scan(set, skeleton, hex("B4 4E 00 CD 21")), 9);
  EXPECT_EQ(scan(set, skeleton, hex("B4 4E 00 CD 20")), 0);
  EXPECT_EQ(scan(set, hex("90 E8 5D 81 B4 CD CD 21")), 0);  // not after the primary match
  EXPECT_EQ(scan(set, skeleton), 0);                        // no second region
}

TEST(TransitionMap, PairBits) {
  uint8_t bits[1024] = {};
  // Pair (a = 0xB9, b = 0x31): byte 0x31 * 4 + 2, bit 7 - 1.
  bits[0x31 * 4 + 2] = 0x40;
  TransitionMap map{nullptr, 0, sizeof bits, bits};
  Bytes ok = hex("B9 31"), bad = hex("B9 32"), sameClass = hex("81 31"), one = hex("77");
  EXPECT_TRUE(transitionMapAllows(map, ok.data(), 2));
  EXPECT_TRUE(
      transitionMapAllows(map, sameClass.data(), 2));  // 0x81 and 0xB9 differ in bits 3-5 only
  EXPECT_FALSE(transitionMapAllows(map, bad.data(), 2));
  EXPECT_TRUE(transitionMapAllows(map, one.data(), 1));    // no pair to test
  TransitionMap shortMap{nullptr, 0, 0x31 * 4 + 2, bits};  // ends before the bit
  EXPECT_FALSE(transitionMapAllows(shortMap, ok.data(), 2));
}

// ------------------------------------------------------ window matchers
struct Shown {
  std::vector<uint16_t> messages;
};
Shown* gShown = nullptr;
int capture(ScanJob&, const MessageRequest& request) {
  if (gShown) gShown->messages.push_back(request.number);
  return 0;
}

class WindowMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    gShown = &shown;
    buffer.assign(kDefaultWorkBuffer + kGuardBytes, 0);
    job.workBuffer = buffer.data();
    job.display = capture;
    // Entry code: mov ax,4C00h / int 21h, with a "virus text" after it.
    Bytes code = hex("B8 00 4C CD 21 56 49 52 55 53");
    std::copy(code.begin(), code.end(), windowData(job));
    job.loadedLength = static_cast<uint16_t>(code.size());
    windowOffset(job) = 0;
    entryOffset(job) = 0;
    signatureSetInit(job.fileSignatures, kBucketCount);
    signatureSetInit(job.skeletonSignatures, kBucketCount);
    job.skeletonSignatures.mode = 1;
    job.skeletonSignatures.keyLength = 2;
  }
  void TearDown() override { gShown = nullptr; }
  void addFile(const Sig& sig) { ASSERT_EQ(insert(job.fileSignatures, sig), 0u); }
  void addSkeleton(const Sig& sig) { ASSERT_EQ(insert(job.skeletonSignatures, sig), 0u); }

  Shown shown;
  ScanJob job;
  Bytes buffer;
};

TEST_F(WindowMatch, FileSignatureIsReturnedForTheCallerToReport) {
  addFile({"56 49 52 55 53", 0x21});
  EXPECT_EQ(matchFileSignatures(job), 0x21);
  EXPECT_EQ(exitStatus(job), 0);
  EXPECT_TRUE(shown.messages.empty());
  job.loadedLength = 9;  // the text no longer fits in the valid data
  EXPECT_EQ(matchFileSignatures(job), 0);
}

TEST_F(WindowMatch, SkeletonMatchAndConfirmation) {
  addSkeleton({"B8 CD", 0x8003});
  job.optionFlags = kOptFast;
  EXPECT_EQ(matchSkeletonSignatures(job), 0x8003);  // FAST: reported at once
  job.optionFlags = 0;
  EXPECT_EQ(matchSkeletonSignatures(job), 0x8003);  // emulation found nothing else
  addFile({"56 49 52 55 53", 0x21});
  EXPECT_EQ(matchSkeletonSignatures(job), 0x21);  // the rescan's find wins
}

TEST_F(WindowMatch, TransitionMapsDecideEmulation) {
  addSkeleton({"EE EE", 0x10});  // a set that is not empty but does not match
  addFile({"56 49 52 55 53", 0x21});
  EXPECT_EQ(matchSkeletonSignatures(job), 0);  // no maps: no emulation
  uint8_t all[1024];
  std::memset(all, 0xFF, sizeof all);
  TransitionMap map{nullptr, 0, sizeof all, all};
  job.transitionMaps = &map;
  EXPECT_EQ(matchSkeletonSignatures(job), 0x21);  // every pair allowed: emulate and rescan
  job.optionFlags = kOptFast;
  EXPECT_EQ(matchSkeletonSignatures(job), 0);
  job.optionFlags = 0;
  uint8_t none[1024] = {};
  map.map = none;
  EXPECT_EQ(matchSkeletonSignatures(job), 0);
}

}  // namespace
}  // namespace sv
