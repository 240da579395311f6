// The special detectors at their edges: bytes taken from the head and tail
// copies or the file, WinVir's header walk and its short data, Irish_3's
// entry shape, Whale's sums, distances and displacement bytes, PS-MPC's
// entry points, and the DAME detector's two walker groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "scan/signatures/detectors.h"
#include "tests/scan/signatures/scanned_file.h"
#include "tests/scan/signatures/walker_support.h"
#include "tests/support/temp_tree.h"

namespace scan {
namespace {

using testing::Bytes;
using testing::ScannedFile;

Bytes specimen(const std::string& name) {
  Bytes bytes =
      testing::read_file(std::string(VELTRA_BUILD_DIR) + "/tests/specimens/detectors/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

using Detect = DetectorHits (*)(const FileInput&);

std::vector<std::string> found(Detect detect, const Bytes& bytes) {
  ScannedFile file(bytes);
  const DetectorHits hits = detect(file.input);
  std::vector<std::string> names;
  for (int i = 0; i < hits.count; ++i) names.emplace_back(detector_hit_name(hits.hit[i]));
  return names;
}

bool hit(Detect detect, const Bytes& bytes) {
  return !found(detect, bytes).empty();
}

void put(Bytes& bytes, size_t at, const Bytes& part) {
  if (bytes.size() < at + part.size()) bytes.resize(at + part.size());
  std::copy(part.begin(), part.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
}

// ----------------------------------------------------------- the bytes

Bytes counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  return bytes;
}

TEST(ReadInput, TakesHeadTailAndTheFileBetweenAsTheFileHoldsThem) {
  const Bytes bytes = counting(10000);  // head 0..2047, tail 6000..9999
  ScannedFile file(bytes);
  struct Case {
    uint64_t offset;
    size_t length, count;
  };
  const Case cases[] = {{0, 100, 100},    {2000, 100, 100}, {5990, 20, 20}, {1000, 9000, 9000},
                        {7000, 500, 500}, {9990, 100, 10},  {10000, 5, 0},  {0, 0, 0}};
  for (const Case& c : cases) {
    Bytes out(c.length + 1, 0xEE);
    ASSERT_EQ(read_input(file.input, c.offset, out.data(), c.length), c.count) << c.offset;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.count),
                           bytes.begin() + static_cast<ptrdiff_t>(c.offset)))
        << c.offset;
    EXPECT_EQ(out[c.count], 0xEE) << c.offset;
  }
  // A file that now holds fewer bytes than were seen: the count ends where
  // the bytes between the copies cannot be read.
  file.input.file = host::memoryBytes(bytes.data(), 5000);
  Bytes out(9000);
  EXPECT_EQ(read_input(file.input, 1000, out.data(), 9000), 1048u);
  EXPECT_EQ(read_input(file.input, 6100, out.data(), 100), 100u);
}

TEST(ReadInput, ReadsAnOpenFileBetweenTheCopies) {
  const Bytes bytes = counting(10000);
  support::TempTree tree;
  tree.write("FILE", std::string(bytes.begin(), bytes.end()));
  host::FileHandle handle = -1;
  ASSERT_EQ(host::openFile(tree.path("FILE").c_str(), host::Access::kRead, host::Share::kDenyNone,
                           host::Create::kOpenExisting, &handle),
            host::kOk);
  ScannedFile file(bytes);
  file.input.file = host::fileBytes(handle, bytes.size());
  Bytes out(9000);
  EXPECT_EQ(read_input(file.input, 1000, out.data(), out.size()), 9000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 1000));
  host::closeFile(handle);
}

// ------------------------------------------------------------- WinVir
// WINVIR.EXE: NE header at 80h, segment table at 80h + 40h, entry segment
// 1 at Q = 20h, IP 10h: the code at 210h.
constexpr size_t kNe = 0x80;

TEST(WinVir, HeaderWalkAndShortData) {
  const Bytes winvir = specimen("WINVIR.EXE");
  struct Case {
    const char* what;
    Bytes bytes;
    bool found;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, bool expected, auto change) {
    Bytes bytes = winvir;
    change(bytes);
    cases.push_back({what, bytes, expected});
  };
  with("as assembled: fewer than 512 bytes at the NE header", true, [](Bytes&) {});
  with("\"EN\" for \"NE\"", true, [](Bytes& b) { put(b, kNe, {'E', 'N'}); });
  with("\"NX\"", false, [](Bytes& b) { put(b, kNe, {'N', 'X'}); });
  with("cut inside the offset word at 3Ch", false, [](Bytes& b) { b.resize(0x3D); });
  with("cut inside the NE header's fields", false, [](Bytes& b) { b.resize(kNe + 0x23); });
  with("entry segment 0", false, [](Bytes& b) { host::putLe16(&b[kNe + 0x16], 0); });
  with("entry code cut after 7 bytes", false, [](Bytes& b) { b.resize(0x217); });
  with("entry code cut after 8 bytes", true, [](Bytes& b) { b.resize(0x218); });
  // The segment entry's word must lie in the 512 bytes read at the header.
  with("segment table at 1FEh of the header", true, [](Bytes& b) {
    b.resize(4096);
    host::putLe16(&b[kNe + 0x22], 0x1FE);
    host::putLe16(&b[kNe + 0x1FE], 0x20);
  });
  with("segment table at 200h of the header", false, [](Bytes& b) {
    b.resize(4096);
    host::putLe16(&b[kNe + 0x22], 0x200);
    host::putLe16(&b[kNe + 0x200], 0x20);
  });
  // The entry offset is a 16-bit number: 1000h paragraphs + 210h is 210h.
  with("position 1000h with IP 210h", true, [](Bytes& b) {
    host::putLe16(&b[kNe + 0x40], 0x1000);
    host::putLe16(&b[kNe + 0x14], 0x210);
  });
  // An NE header between the head and tail copies is read from the file.
  with("NE header at 1000h of 20000 bytes", true, [](Bytes& b) {
    const Bytes header(b.begin() + kNe, b.begin() + 0x200);
    b.resize(20000);
    put(b, 0x1000, header);
    host::putLe16(&b[0x3C], 0x1000);
    put(b, kNe, {0, 0});
  });
  for (const Case& c : cases) EXPECT_EQ(hit(detect_winvir, c.bytes), c.found) << c.what;
}

// ------------------------------------------------------------ Irish_3

TEST(Irish3, TheJumpToTheNextInstructionAmongIncAndDec) {
  const Bytes irish = specimen("IRISH3.COM");  // 46 46 EB 00 49 at 15..19
  struct Case {
    Bytes at15;
    bool found;
  };
  const Case cases[] = {
      {{0x46, 0x46, 0xEB, 0x00, 0x49}, true},  {{0xEB, 0x00, 0x46, 0x46, 0x49}, true},
      {{0x46, 0xEB, 0x00, 0x4F, 0x40}, true},  {{0x46, 0x46, 0x49, 0xEB, 0x00}, true},
      {{0x46, 0x46, 0xEB, 0x01, 0x49}, false}, {{0x46, 0x90, 0xEB, 0x00, 0x49}, false},
      {{0xEB, 0x00, 0xEB, 0x00, 0x49}, false}, {{0x46, 0x46, 0x49, 0x49, 0xEB}, false},
  };
  for (const Case& c : cases) {
    Bytes bytes = irish;
    put(bytes, 15, c.at15);
    EXPECT_EQ(hit(detect_irish3, bytes), c.found) << int(c.at15[0]) << " " << int(c.at15[1]);
  }
  struct Byte {
    size_t at;
    uint8_t value;
    bool found;
  };
  const Byte bytes[] = {
      {6, 0x03, true}, {6, 0x31, false}, {0, 0x9E, false}, {13, 0x33, false}, {20, 0x74, false}};
  for (const Byte& b : bytes) {
    Bytes changed = irish;
    changed[b.at] = b.value;
    EXPECT_EQ(hit(detect_irish3, changed), b.found) << b.at;
  }
}

// -------------------------------------------------------------- Whale

// A COM file of `size` bytes: a near jump to `target`, the byte 0, the word
// that makes the header sum zero (plus `sumError`), `code` at the target.
Bytes whale_com(size_t size, uint16_t target, const Bytes& code, int sumError = 0) {
  Bytes bytes(size, 0);
  bytes[0] = 0xE9;
  host::putLe16(&bytes[1], static_cast<uint16_t>(target - 3));
  const auto sum = static_cast<uint16_t>(host::le16(&bytes[0]) + host::le16(&bytes[2]));
  host::putLe16(&bytes[4], static_cast<uint16_t>((0x10000 - sum + sumError) ^ 0x1501));
  put(bytes, target, code);
  bytes.resize(size);
  return bytes;
}

TEST(Whale, ComFiles) {
  const Bytes code = {0xB8, 0x00, 0x23, 0x09, 0xC0, 0x75, 0x00};
  Bytes farJnz(64, 0x90);
  farJnz[0] = 0x23;
  farJnz.insert(farJnz.end(), {0x75, 0x00});
  struct Case {
    const char* what;
    Bytes bytes;
    bool found;
  };
  const Case cases[] = {
      {"the shape", whale_com(9300, 9200, code), true},
      {"target 9147", whale_com(9300, 9147, code), true},
      {"target 9146: no bytes 9147 before it", whale_com(9300, 9146, code), false},
      {"target 4095 before the end", whale_com(9200 + 4095, 9200, code), true},
      {"target 4096 before the end", whale_com(9200 + 4096, 9200, code), false},
      {"target beyond the end", whale_com(9300, 9301, code), false},
      {"header sum 1", whale_com(9300, 9200, code, 1), false},
      {"no 23h or DCh", whale_com(9300, 9200, {0xB8, 0x00, 0x22, 0x75, 0x00}), false},
      {"DCh", whale_com(9300, 9200, {0xDC, 0x75, 0x00}), true},
      {"JNZ 3Fh", whale_com(9300, 9200, {0x23, 0x75, 0x3F}), true},
      {"JNZ 40h", whale_com(9300, 9200, {0x23, 0x75, 0x40}), false},
      {"JNZ B0h", whale_com(9300, 9200, {0x23, 0x75, 0xB0}), false},
      {"JNZ B1h", whale_com(9300, 9200, {0x23, 0x75, 0xB1}), true},
      {"JNZ 50h, then JZ 10h", whale_com(9300, 9200, {0x23, 0x75, 0x50, 0x74, 0x10}), true},
      {"JNZ as the last byte of the file", whale_com(9202, 9200, {0x23, 0x75}), false},
      {"JZ 10h, JNZ last", whale_com(9204, 9200, {0x23, 0x74, 0x10, 0x75}), true},
      {"JNZ past the 64 bytes read", whale_com(9300, 9200, farJnz), false},
  };
  for (const Case& c : cases) EXPECT_EQ(hit(detect_whale, c.bytes), c.found) << c.what;
}

TEST(Whale, ExeFiles) {
  const Bytes whale = specimen("WHALE.EXE");  // entry (2 + 0) * 16 + 1 = 33
  struct Case {
    const char* what;
    size_t size;
    bool found;
  };
  const Case cases[] = {
      {"9100 bytes", 9100, false},
      {"9101 bytes", 9101, true},
      {"entry 14999 before the end", 33 + 14999, true},
      {"entry 15000 before the end", 33 + 15000, false},
  };
  for (const Case& c : cases) {
    Bytes bytes = whale;
    bytes.resize(c.size);
    EXPECT_EQ(hit(detect_whale, bytes), c.found) << c.what;
  }
  EXPECT_FALSE(hit(detect_whale, specimen("WHALEIP2.EXE")));
  Bytes far = whale;
  host::putLe16(&far[0x16], 0x1000);  // the entry beyond the end
  EXPECT_FALSE(hit(detect_whale, far));
  EXPECT_FALSE(hit(detect_whale, Bytes(whale.begin(), whale.begin() + 31)));
}

// ------------------------------------------------------------- PS-MPC

// MOV SI / MOV CX / XOR CS:[SI],A55Ah / INC SI / INC SI / DEC CX / JNZ.
const Bytes kPsMpcLoop = {0xBE, 0x00, 0x02, 0xB9, 0x00, 0x01, 0x2E, 0x81,
                          0x34, 0x5A, 0xA5, 0x46, 0x46, 0x49, 0x75, 0xF6};

// A COM file of `size` bytes whose near jump at byte `at` (0 or 1) leads
// to `entry`, with `loop` there.
// At entry 0 the jump is the loop's first three bytes.
Bytes ps_mpc_com(size_t size, uint16_t entry, const Bytes& loop = kPsMpcLoop, size_t at = 0) {
  Bytes bytes(size, 0);
  put(bytes, entry, loop);
  bytes.resize(size);
  if (at == 1) bytes[0] = 0x90;
  bytes[at] = 0xE9;
  host::putLe16(&bytes[at + 1], static_cast<uint16_t>(entry - 3 - at));
  return bytes;
}

Bytes ps_mpc_exe(uint16_t cs, uint16_t ip, size_t size = 1000) {
  Bytes bytes(size, 0);
  put(bytes, 0, {'M', 'Z'});
  host::putLe16(&bytes[8], 2);
  host::putLe16(&bytes[0x14], ip);
  host::putLe16(&bytes[0x16], cs);
  put(bytes, static_cast<uint16_t>(cs * 16 + ip) + 32u, kPsMpcLoop);
  return bytes;
}

TEST(PsMpc, EntryPointsAndDistances) {
  Bytes shifted = kPsMpcLoop;  // the loop one byte on: JNZ at 15, F5h
  shifted.insert(shifted.begin() + 11, 0x90);
  shifted[16] = 0xF5;
  Bytes noFirst = kPsMpcLoop;
  noFirst[0] = 0;
  Bytes otherJump = kPsMpcLoop;
  otherJump[15] = 0xF7;
  struct Case {
    const char* what;
    Bytes bytes;
    bool found;
  };
  const Case cases[] = {
      {"501 bytes from the entry to the end", ps_mpc_com(1501, 1000), true},
      {"500", ps_mpc_com(1500, 1000), false},
      {"5999", ps_mpc_com(6999, 1000), true},
      {"6000", ps_mpc_com(7000, 1000), false},
      {"entry 0: no distance test", ps_mpc_com(7000, 0), true},
      {"entry 0 in a file of 500 bytes", ps_mpc_com(500, 0), false},
      {"entry 3", ps_mpc_com(7000, 3), false},
      {"the jump at byte 1", ps_mpc_com(1501, 1000, kPsMpcLoop, 1), true},
      {"the loop one byte on", ps_mpc_com(1501, 1000, shifted), true},
      {"no first byte", ps_mpc_com(1501, 1000, noFirst), false},
      {"JNZ F7h", ps_mpc_com(1501, 1000, otherJump), false},
      {"no near jump", Bytes(1501, 0x90), false},
      {"an EXE's entry", ps_mpc_exe(0x10, 0x8), true},
      // CS:IP FFFF:0010 is 100000h, which the 20-bit limit makes 0; the
      // header is added after it: the entry is at 32.
      {"an EXE's entry past 1 MB", ps_mpc_exe(0xFFFF, 0x10), true},
  };
  for (const Case& c : cases) EXPECT_EQ(hit(detect_ps_mpc, c.bytes), c.found) << c.what;
}

// --------------------------------------------------------------- DAME

// A COM file of `size` NOPs whose near jump leads to the MtE shape at
// `entry` (the shape may run past the end: the file is cut there).
Bytes mte_behind_jump(size_t size, uint16_t entry) {
  Bytes bytes(size, 0x90);
  bytes[0] = 0xE9;
  host::putLe16(&bytes[1], static_cast<uint16_t>(entry - 3));
  put(bytes, entry, testing::shape("mte"));
  bytes.resize(size);
  return bytes;
}

TEST(Dame, LengthAndTheCodeAtTheJumpTarget) {
  Bytes dame2501 = specimen("DAME2500.COM");
  EXPECT_TRUE(found(detect_dame, dame2501).empty());
  dame2501.push_back(0);
  EXPECT_EQ(found(detect_dame, dame2501), (std::vector<std::string>{"Uruguvau", "MtE"}));

  const size_t mte = testing::shape("mte").size();
  EXPECT_EQ(found(detect_dame, mte_behind_jump(3000, 2000)), std::vector<std::string>{"MtE"});
  // The walkers get only the bytes there are (exactly that many: a read
  // past them would show under AddressSanitizer).
  EXPECT_EQ(found(detect_dame, mte_behind_jump(3000, static_cast<uint16_t>(3000 - mte))),
            std::vector<std::string>{"MtE"});
  EXPECT_TRUE(found(detect_dame, mte_behind_jump(3000, 2999)).empty());
  EXPECT_TRUE(found(detect_dame, mte_behind_jump(3000, 3000)).empty());
  EXPECT_TRUE(found(detect_dame, mte_behind_jump(3000, 0xFFFF)).empty());
}

TEST(Dame, WalkerGroupsTakeEachShapeInTheirOrder) {
  const char* exeShapes[] = {"mte", "trident", "freddy", "tremor2", "satanbug"};
  for (const ExeWalker& walker : kExeWalkers) {
    const Bytes code = testing::shape(exeShapes[walker.index]);
    EXPECT_EQ(run_exe_walkers(code.data(), code.size()), walker.index) << walker.name;
  }
  const Bytes none(64, 0x90);
  EXPECT_EQ(run_exe_walkers(none.data(), none.size()), kWalkNotRecognised);

  const char* comShapes[] = {"uruguvau", "commanderbomber"};
  for (const ComWalker& walker : kComWalkers) {
    const Bytes file = testing::shape(comShapes[walker.index]);
    EXPECT_EQ(
        run_com_walkers(file.data(), file.size(), host::memoryBytes(file.data(), file.size())),
        walker.index)
        << walker.name;
  }
  // A COM program of more than 65534 bytes is given to no COM-side walker.
  Bytes big = testing::shape("uruguvau");
  for (size_t size : {size_t{65534}, size_t{65535}}) {
    big.resize(size, 0x90);
    EXPECT_EQ(run_com_walkers(big.data(), 2048, host::memoryBytes(big.data(), big.size())),
              size == 65534 ? 0 : kWalkNotRecognised);
  }
}

}  // namespace
}  // namespace scan
