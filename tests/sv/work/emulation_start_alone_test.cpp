// Where the emulator starts a suspected decryptor: the initial instruction
// pointer must depend only on the file being scanned, not on state that
// earlier files of the same object left in the job.
//
// This test links its own `emulate` in place of the emulator seam and
// records every request the engine makes.
#include <cstring>
#include <string>
#include <vector>

#include "sv/emulator/emulator.h"
#include "sv/signatures/signatures.h"
#include "sv/work/work.h"
#include "tests/sv/work/work_fixture.h"

namespace sv {

std::vector<EmulationRequest>& emulationRequests() {
  static std::vector<EmulationRequest> requests;
  return requests;
}

int emulate(const EmulationRequest& request) {
  emulationRequests().push_back(request);
  return 0;
}

}  // namespace sv

namespace {

using worktest::WorkTest;

class EmulationStart : public WorkTest {
 protected:
  void SetUp() override {
    WorkTest::SetUp();
    sv::emulationRequests().clear();
    // A skeleton signature that never matches, and a transition map that
    // allows every opcode pair: every program's entry code is emulated.
    sv::signatureSetInit(job().skeletonSignatures, sv::kBucketCount);
    job().skeletonSignatures.mode = 1;
    const uint8_t never[5] = {0xF1, 0xF1, 0xF1, 0xF1, 0xF1};
    ASSERT_EQ(sv::signatureSetInsert(job().skeletonSignatures, never, 5, 1, nullptr, 0), 0u);
    allowAll_.assign(1024, 0xFF);
    map_.mapLength = static_cast<uint16_t>(allowAll_.size());
    map_.map = allowAll_.data();
    job().transitionMaps = &map_;
  }

  // Scans one file; returns what the job held for its entry afterwards.
  struct Entry {
    uint16_t entryIp;
    int32_t windowOffset;
  };
  Entry scan(const char* path) {
    sv::FileRecord file;
    std::strcpy(file.path, path);
    host::PathInfo info;
    EXPECT_EQ(host::queryPathInfo(path, &info), host::kOk) << path;
    file.size = info.size;
    EXPECT_EQ(sv::scanFile(file, job()), 0) << path;
    return {job().entryIp, sv::windowOffset(job())};
  }

  std::vector<uint8_t> allowAll_;
  sv::TransitionMap map_;
};

// A COM-type program whose first instruction jumps 4 KB into the file, so
// its window starts at file offset 1000h.
std::string jumpingProgram() {
  std::string code(8192, '\x90');
  code[0] = '\xE9';
  code[1] = '\xFD';
  code[2] = '\x0F';
  return code;
}

TEST_F(EmulationStart, TheSecondFileOfAnObjectStartsWhereTheFirstDid) {
  // With a .com name (a per-file flag) or without one, the code at the
  // window's start runs at IP 100h + 1000h.
  write("c/LOADER.BIN", jumpingProgram());
  write("c/LOADER.COM", jumpingProgram());
  write("c/README.TXT", std::string(200, 'x'));  // plain text: no program
  for (const char* program : {"C:\\LOADER.BIN", "C:\\LOADER.COM"}) {
    SCOPED_TRACE(program);
    job().runFlags = 0;  // a new object
    sv::emulationRequests().clear();
    const Entry first = scan(program);
    scan("C:\\README.TXT");  // shows "Searching", a per-object flag
    ASSERT_NE(job().runFlags & sv::kRunSearchingShown, 0u);
    const Entry second = scan(program);

    ASSERT_EQ(sv::emulationRequests().size(), 2u);
    EXPECT_EQ(first.windowOffset, 0x1000);
    EXPECT_EQ(sv::emulationRequests()[0].initialIp, 0x100 + 0x1000);
    EXPECT_EQ(second.entryIp, first.entryIp);
    EXPECT_EQ(sv::emulationRequests()[1].initialIp, sv::emulationRequests()[0].initialIp);
  }
}

}  // namespace
