// The detector chain over the detector specimens (each found by its own
// detector alone, each near miss by none), the jump-entry detectors at
// their edges, and the chain's order, infected mark and suppressed names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scan/scanning/detector_chain.h"
#include "tests/scan/signatures/scanned_file.h"
#include "tests/scan/signatures/walker_support.h"

namespace scan {
namespace {

using testing::Bytes;
using testing::ScannedFile;

constexpr uint8_t kSixtySeconds = 60;  // seconds field 30: only a FAT entry holds it
constexpr uint8_t kFiftyEight = 58;    // seconds field 29

// An empty result is reported with the specimen's name, so a missing file shows which one it is.
Bytes specimen(const std::string& name) {
  Bytes bytes =
      testing::read_file(std::string(VELTRA_BUILD_DIR) + "/tests/specimens/detectors/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// The names come in the order the detectors reported them, hits.count of them.
std::vector<std::string> names(const DetectorHits& hits) {
  std::vector<std::string> out;
  for (int i = 0; i < hits.count; ++i) out.emplace_back(detector_hit_name(hits.hit[i]));
  return out;
}

// The defaults are 60 seconds, so Casper can be examined; the file is not yet infected, and no
// name is suppressed.
std::vector<std::string> chain(const Bytes& bytes, uint8_t second = kSixtySeconds,
                               bool infected = false, SuppressedName suppressed = nullptr) {
  ScannedFile file(bytes, second);
  return names(run_detector_chain(file.input, infected, suppressed));
}

using Names = std::vector<std::string>;

TEST(DetectorChain, EachSpecimenIsFoundByItsDetectorAloneAndEachNearMissByNone) {
  struct Case {
    const char* file;
    Names found;
  };
  // Each specimen is paired with near misses that no detector may report; DAMEBOTH gives two names
  // from one detector, Uruguvau before MtE.
  const Case cases[] = {
      {"V2P6.COM", {"V2P6"}},
      {"V2P6BC.COM", {}},
      {"V2P2.COM", {"V2P2"}},
      {"V2P2MISS.COM", {}},
      {"CASPER.COM", {"Casper"}},
      {"CASPMISS.COM", {}},
      {"WINVIR.EXE", {"WinVir"}},
      {"WINVMISS.EXE", {}},
      {"IRISH3.COM", {"Irish_3"}},
      {"IRISH3S.COM", {}},
      {"IRISMISS.COM", {}},
      {"WHALE.COM", {"Whale"}},
      {"WHALMISS.COM", {}},
      {"WHALE.EXE", {"Whale"}},
      {"WHALEIP2.EXE", {}},
      {"PSMPC.COM", {"PS-MPC"}},
      {"PSMPMISS.COM", {}},
      {"PSMPC0.COM", {"PS-MPC"}},
      {"DAMEURU.COM", {"Uruguvau"}},
      {"DAMEMTE.EXE", {"MtE"}},
      {"DAMEBOTH.COM", {"Uruguvau", "MtE"}},
      {"DAMEBIG.COM", {"MtE"}},
      {"DAME2500.COM", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chain(specimen(c.file)), c.found) << c.file;
}

TEST(DetectorChain, NoProgramOfTheHarmlessSpecimensIsReported) {
  int programs = 0;
  const std::filesystem::path dir = std::string(VELTRA_BUILD_DIR) + "/tests/specimens";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    // The extension test is case-sensitive and directory_iterator does not descend, so the
    // detectors subfolder and upper-case names are not visited.
    if (ext != ".com" && ext != ".exe" && ext != ".bin") continue;
    ++programs;
    EXPECT_EQ(chain(testing::read_file(entry.path().string())), Names{}) << entry.path();
  }
  // At least 9 programs must be seen, so an empty or moved directory fails instead of passing with
  // nothing checked.
  EXPECT_GE(programs, 9);
}

TEST(DetectorChain, CasperIsExaminedOnlyWithSixtySecondsOrMore) {
  const Bytes casper = specimen("CASPER.COM");
  // 62 and 60 seconds are examined, while 58 and 0 are not.
  EXPECT_EQ(chain(casper, 62), Names{"Casper"});
  EXPECT_EQ(chain(casper, kSixtySeconds), Names{"Casper"});
  EXPECT_EQ(chain(casper, kFiftyEight), Names{});
  EXPECT_EQ(chain(casper, 0), Names{});
}

TEST(DetectorChain, AnInfectedFileIsNotExamined) {
  // An infected mark skips every detector, including DAME's two names.
  EXPECT_EQ(chain(specimen("V2P6.COM"), kSixtySeconds, true), Names{});
  EXPECT_EQ(chain(specimen("DAMEBOTH.COM"), kSixtySeconds, true), Names{});
}

// WINVIR.EXE turned into a Whale as well: initial IP 1, the Whale entry
// bytes at the entry (header paragraphs 4, CS 0: offset 41h), longer than
// 9100 bytes.
Bytes winvir_and_whale() {
  Bytes bytes = specimen("WINVIR.EXE");
  // Offset 14h of the EXE header holds the initial IP.
  host::putLe16(&bytes[0x14], 1);
  const uint8_t entry[] = {0xE9, 0xB8, 0x23, 'M', 'Z'};
  // The entry is 4 paragraphs times 16 for the header, plus CS 0, plus IP 1: 65, which is 41h.
  std::copy(std::begin(entry), std::end(entry), bytes.begin() + 0x41);
  bytes.resize(9200);
  return bytes;
}

TEST(DetectorChain, RunsInOrderAndStopsAtTheFirstReportedHit) {
  // The static_assert fixes the first and eighth chain entries at compile time, so a change in
  // order breaks the build rather than this test.
  static_assert(kDetectorChain[0].detect == detect_winvir &&
                kDetectorChain[7].detect == detect_dame);
  const Bytes both = winvir_and_whale();
  ScannedFile file(both);
  // The Whale detector alone finds the file, yet the chain reports only WinVir, which runs first
  // and ends the chain.
  EXPECT_EQ(names(detect_whale(file.input)), Names{"Whale"});
  EXPECT_EQ(chain(both), Names{"WinVir"});
  // A suppressed name is not reported and leaves the file unmarked.
  EXPECT_EQ(chain(both, kSixtySeconds, false,
                  [](const char* name) { return std::string(name) == "WinVir"; }),
            Names{"Whale"});
  // Suppressing Uruguvau leaves the same detector's MtE hit, so suppression drops one name and
  // does not stop the detector.
  EXPECT_EQ(chain(specimen("DAMEBOTH.COM"), kSixtySeconds, false,
                  [](const char* name) { return std::string(name) == "Uruguvau"; }),
            Names{"MtE"});
}

// ----------------------------------------------------------------- V2P6

// V2P6.COM with the 39 bytes at its jump target replaced by `window`.
Bytes v2p6_with(const Bytes& window) {
  Bytes bytes = specimen("V2P6.COM");
  // The jump at offset 0 takes its target from the 16-bit field at 1, counted from the 3 bytes of
  // the jump itself.
  const size_t target = host::le16(&bytes[1]) + 3u;
  std::copy(window.begin(), window.end(), bytes.begin() + static_cast<ptrdiff_t>(target));
  return bytes;
}

TEST(V2p6, LoopShapes) {
  const Bytes file = specimen("V2P6.COM");
  // The key word comes from the jump field, so the window with lo + 1 has the wrong word and is
  // not found.
  const uint16_t key = static_cast<uint16_t>(host::le16(&file[1]) + 298);
  const uint8_t lo = static_cast<uint8_t>(key), hi = static_cast<uint8_t>(key >> 8);
  struct Case {
    const char* what;
    Bytes window;
    bool found;
  };
  const Case cases[] = {
      {"MOV SI, XOR, INC, LOOP back over the XOR",
       {0xBE, lo, hi, 0x30, 0x04, 0x46, 0xE2, 0xFB},
       true},
      {"XOR word form (31h)", {0xBE, lo, hi, 0x31, 0x04, 0x46, 0xE2, 0xFB}, true},
      {"the XOR lies before the loop's target",
       {0xBE, lo, hi, 0x30, 0x90, 0x46, 0xE2, 0xFC},
       false},
      {"the loop's target is the key word itself", {0xBE, lo, hi, 0x30, 0xE2, 0xFB}, false},
      // t = 5 - 32 lies before the window: nothing there to look at.
      {"the loop jumps back before the window", {0x90, lo, hi, 0xE2, 0xE0, 0x30}, false},
      {"a backward jump of 4 bytes (FCh)", {0xBE, lo, hi, 0x90, 0x90, 0x30, 0xE2, 0xFC}, true},
      {"a backward jump of 3 bytes (FDh)", {0xBE, lo, hi, 0x90, 0x90, 0x30, 0xE2, 0xFD}, false},
      {"another key word",
       {0xBE, static_cast<uint8_t>(lo + 1), hi, 0x30, 0x04, 0x46, 0xE2, 0xFB},
       false},
      {"0BCh first", {0xBC, lo, hi, 0x30, 0x04, 0x46, 0xE2, 0xFB}, false},
  };
  for (const Case& c : cases) {
    Bytes window = c.window;
    // Each window is padded to 39 bytes with 90h, so only the listed bytes differ from case to
    // case.
    window.resize(39, 0x90);
    EXPECT_EQ(chain(v2p6_with(window)), c.found ? Names{"V2P6"} : Names{}) << c.what;
  }
}

TEST(JumpEntry, TheCodeIsTakenOnlyFromAsFarBackAsTheTailCopyReaches) {
  // V2P6's loop lies 2000 bytes before the end, V2P2's 1500: a shorter tail
  // copy (a file that shrank while it was read) holds none of it.
  ScannedFile v2p6(specimen("V2P6.COM"), 0, 1999);
  EXPECT_TRUE(detect_v2p6(v2p6.input).empty());
  ScannedFile v2p6Whole(specimen("V2P6.COM"), 0, 2000);
  EXPECT_EQ(names(detect_v2p6(v2p6Whole.input)), Names{"V2P6"});
  ScannedFile v2p2(specimen("V2P2.COM"), 0, 1499);
  EXPECT_TRUE(detect_v2p2(v2p2.input).empty());
  ScannedFile v2p2Whole(specimen("V2P2.COM"), 0, 1500);
  EXPECT_EQ(names(detect_v2p2(v2p2Whole.input)), Names{"V2P2"});
}

TEST(JumpEntry, DistancesFromTheJumpTargetToTheEnd) {
  // The specimens padded or cut behind their code: V2P6 1800..2500, V2P2
  // 1200..2400, Casper exactly 1200.
  struct Case {
    const char* file;
    int change;  // bytes added (or removed) at the end
    DetectorHits (*detect)(const FileInput&);
    bool found;
  };
  const Case cases[] = {
      {"V2P6.COM", 500, detect_v2p6, true},   {"V2P6.COM", 501, detect_v2p6, false},
      {"V2P6.COM", -200, detect_v2p6, true},  {"V2P6.COM", -201, detect_v2p6, false},
      {"V2P2.COM", 900, detect_v2p2, true},   {"V2P2.COM", 901, detect_v2p2, false},
      {"V2P2.COM", -300, detect_v2p2, true},  {"V2P2.COM", -301, detect_v2p2, false},
      {"CASPER.COM", 0, detect_casper, true}, {"CASPER.COM", 1, detect_casper, false},
  };
  for (const Case& c : cases) {
    Bytes bytes = specimen(c.file);
    // Positive changes pad and negative ones cut: V2P6's loop lies 2000 bytes from the end, so
    // +500 gives 2500 and -200 gives 1800, both accepted, while one byte more either way is not.
    bytes.resize(static_cast<size_t>(static_cast<int>(bytes.size()) + c.change));
    ScannedFile file(bytes, kSixtySeconds);
    EXPECT_EQ(!c.detect(file.input).empty(), c.found) << c.file << " " << c.change;
  }
}

TEST(JumpEntry, JumpTargetsBeyondTheEndAndShortHeads) {
  Bytes beyond = specimen("V2P2.COM");
  // A jump field of FFF0h points past the file's end, and neither this, a two-byte head nor an
  // empty file may report anything.
  host::putLe16(&beyond[1], 0xFFF0);
  EXPECT_EQ(chain(beyond), Names{});
  EXPECT_EQ(chain(Bytes{0xE9, 0x00}), Names{});
  EXPECT_EQ(chain(Bytes{}), Names{});
}

}  // namespace
}  // namespace scan
