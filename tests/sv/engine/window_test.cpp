// Scan window loader over file images in memory: EXE and COM-type files,
// the first follow and the window-to-window loop, results, FAST, the zero
// guard and the validation trailer.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "sv/engine/decoder.h"
#include "sv/engine/window.h"
#include "host/host.h"
#include "tests/sv/engine/window_support.h"

namespace sv {
namespace {

using test::Bytes;
using test::image;
using test::jumpNear;
using test::MemoryFile;
using test::WindowJob;

// The file bytes from offset, as many as the window has loaded.
Bytes fileBytes(const MemoryFile& f, int64_t from, size_t count) {
  return Bytes(f.bytes.begin() + from, f.bytes.begin() + from + static_cast<int64_t>(count));
}

struct Expect {
  int result;
  int32_t windowOffset;
  int32_t entryOffset;
  int loaded;
};

void expectWindow(WindowJob& w, int result, const Expect& e, const char* what) {
  EXPECT_EQ(result, e.result) << what;
  EXPECT_EQ(w.windowOffset(), e.windowOffset) << what;
  EXPECT_EQ(w.entryOffset(), e.entryOffset) << what;
  EXPECT_EQ(w.job->loadedLength, e.loaded) << what;
  EXPECT_EQ(w.size, e.result > 0 ? e.result : 0) << what;
}

TEST(Window, ComResults) {
  struct Case {
    const char* what;
    Bytes file;
    Expect expect;
  } cases[] = {
      {"empty file", {}, {-1, 0, 0, 0}},
      {"E9 00 00: whole file, entry at its end", {0xE9, 0x00, 0x00}, {3, 0, 3, 3}},
      {"backward E9 taken unsigned beyond a short file",
       image(300, {{0, {0xE9, 0x00, 0x90}}}),
       {-301, 0, 0, 256}},
      {"EB F0: 14 bytes before the start", image(300, {{0, {0xEB, 0xF0}}}), {-1014, 0, 0, 256}},
      {"RETF imm: the trace failure is the result",
       image(300, {{0, {0xCA, 0x02, 0x00}}}),
       {-3, 0, 0, 256}},
      {"no jump: the first 256 bytes", image(5000, {{0, {0x40}}}), {256, 0, 0, 256}},
      {"INT 20h: the first 256 bytes", image(5000, {{0, {0xCD, 0x20}}}), {256, 0, 0, 256}},
      {"target inside a small file: all of it, entry 0",
       image(100, {{0, {0xEB, 0x10}}}),
       {100, 0, 0, 100}},
      {"target in the first read: first chunk and last chunk",
       image(10000, {{0, {0xEB, 0x10}}}),
       {4096, 0, 0x12, 4096}},
      {"target in the first read of a file below two chunks",
       image(3000, {{0, {0xEB, 0x10}}}),
       {3000, 0, 0x12, 3000}},
      {"target at the end of a file of a chunk",
       image(2048, {{0, jumpNear(0, 2048)}}),
       {2048, 0, 2048, 2048}},
      {"target beyond the first read of a file of a chunk",
       image(2000, {{0, jumpNear(0, 1000)}}),
       {2000, 0, 1000, 2000}},
      {"target at the end of a large file",
       image(5000, {{0, jumpNear(0, 5000)}}),
       {-6000, 0, 0, 256}},
  };
  for (auto& c : cases) {
    WindowJob w;
    MemoryFile f{c.file};
    expectWindow(w, w.load(f), c.expect, c.what);
  }
}

TEST(Window, HeadAndTailHoldTheFileBytes) {
  WindowJob w;
  MemoryFile f{image(10000, {{0, {0xEB, 0x10}}, {9000, {1, 2, 3, 4}}})};
  ASSERT_EQ(w.load(f), 4096);
  EXPECT_EQ(w.loaded(), [&] {
    Bytes b = fileBytes(f, 0, 2048);
    const Bytes tail = fileBytes(f, 10000 - 2048, 2048);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }());
}

TEST(Window, FirstFollowOfAComFile) {
  // E9 to beyond the first 256 bytes: a window at the target.
  {
    WindowJob w;
    MemoryFile f{image(9000, {{0, jumpNear(0, 3000)}, {3000, {0x41, 0x42}}})};
    expectWindow(w, w.load(f), {2048, 3000, 0, 2048}, "window at the target");
    EXPECT_EQ(w.loaded(), fileBytes(f, 3000, 2048));
    EXPECT_EQ(w.job->entryIp, 0x100 + 3000);
    EXPECT_EQ(w.job->entryFileOffset, 0);
    EXPECT_EQ(w.job->stackDistance, 0);
  }
  // Fewer than a chunk follow the target: the file's last chunk.
  {
    WindowJob w;
    MemoryFile f{image(4000, {{0, jumpNear(0, 3000)}})};
    expectWindow(w, w.load(f), {2048, 4000 - 2048, 3000 - (4000 - 2048), 2048}, "last chunk");
    EXPECT_EQ(w.job->entryIp, 0x100 + 3000);
  }
}

TEST(Window, WindowToWindowLoop) {
  struct Case {
    const char* what;
    Bytes file;
    Expect expect;
    int entryIp;  // the IP of the code at the entry; -1: no window, not looked at
  } cases[] = {
      {"a short jump at the target moves the entry within the window",
       image(20000, {{0, jumpNear(0, 3000)}, {3000, {0xEB, 0x40}}}),
       {2048, 3000, 0x42, 2048},
       0x100 + 3000 + 0x42},
      {"a jump at the target loads the next window",
       image(20000, {{0, jumpNear(0, 3000)}, {3000, jumpNear(3000, 9000)}}),
       {2048, 9000, 0, 2048},
       0x100 + 9000},
      {"a jump into the loaded last chunk makes the entry relative",
       image(5000, {{0, jumpNear(0, 3000)}, {3000, jumpNear(3000, 4500)}}),
       {2048, 5000 - 2048, 4500 - (5000 - 2048), 2048},
       0x100 + 4500},
      {"a jump into the last chunk from an earlier window",
       image(20000, {{0, jumpNear(0, 3000)}, {3000, jumpNear(3000, 19000)}}),
       {2048, 20000 - 2048, 19000 - (20000 - 2048), 2048},
       0x100 + 19000},
      {"a jump beyond the end keeps the window",
       image(20000, {{0, jumpNear(0, 3000)}, {3000, {0xE9, 0x00, 0x90}}}),
       {2048, 3000, 0, 2048},
       0x100 + 3000},
      {"a failed trace keeps the window",
       image(20000, {{0, jumpNear(0, 3000)}, {3000, {0xCA, 0x00, 0x00}}}),
       {2048, 3000, 0, 2048},
       0x100 + 3000},
      // At 300 (IP 0x22C) a jump to IP 0x10, 240 bytes before the file.
      {"a target before the file gives E - 1000",
       image(20000, {{0, jumpNear(0, 300)}, {300, {0xE9, 0xE1, 0xFD}}}),
       {-240 - 1000, 0, 0, 2048},
       -1},
  };
  for (auto& c : cases) {
    WindowJob w;
    MemoryFile f{c.file};
    expectWindow(w, w.load(f), c.expect, c.what);
    if (c.entryIp >= 0) {
      EXPECT_EQ(w.job->entryIp, c.entryIp) << c.what;
    }
  }
}

TEST(Window, MutualJumpsEnd) {
  WindowJob w;
  MemoryFile f{image(
      20000, {{0, jumpNear(0, 3000)}, {3000, jumpNear(3000, 9000)}, {9000, jumpNear(9000, 3000)}})};
  const int result = w.load(f);
  EXPECT_EQ(result, 2048);
  // The head read and at most kMaxFollowedWindows windows.
  EXPECT_EQ(f.reads, 1 + kMaxFollowedWindows);
  EXPECT_TRUE(w.windowOffset() == 3000 || w.windowOffset() == 9000);
  EXPECT_EQ(w.entryOffset(), 0);
}

TEST(Window, ExeFiles) {
  struct Case {
    const char* what;
    Bytes file;
    Expect expect;
  } cases[] = {
      {"entry past the end", image(1000, {{0, test::exeHeader(2, 0, 2000)}}), {-301, 0, 0, 256}},
      {"entry at the end", image(300, {{0, test::exeHeader(2, 0, 300 - 32)}}), {300, 0, 300, 300}},
      {"300 bytes: read whole",
       image(300, {{0, test::exeHeader(2, 0, 0x10)}}),
       {300, 0, 32 + 0x10, 300}},
      {"a file of 256 bytes", image(256, {{0, test::exeHeader(2, 0, 0)}}), {256, 0, 32, 256}},
      {"negative CS: E - 1000",
       image(300, {{0, test::exeHeader(2, 0xFFF0, 0)}}),
       {32 - 256 - 1000, 0, 0, 256}},
      {"entry in the first read of a large file",
       image(20000, {{0, test::exeHeader(2, 0, 0x10)}}),
       {4096, 0, 48, 4096}},
      {"entry further in: a window of two chunks at the entry",
       image(20000, {{0, test::exeHeader(32, 0x10, 0x8)}}),
       {4096, 512 + 256 + 8, 0, 4096}},
      {"entry near the end: the last two chunks",
       image(20000, {{0, test::exeHeader(2, 0, 19000)}}),
       {4096, 20000 - 4096, 19032 - 15904, 4096}},
      {"a jump at the entry is followed once",
       image(40000, {{0, test::exeHeader(2, 0, 5000)},
                     {5032, jumpNear(5032, 15032)},
                     {15032, jumpNear(15032, 30032)}}),
       {4096, 15032, 0, 4096}},
      {"a far jump backwards at the entry ends the follow",
       image(40000, {{0, test::exeHeader(2, 0, 5000)}, {5032, {0xEA, 0, 0, 0, 0x20}}}),
       {4096, 5032, 0, 4096}},
  };
  for (auto& c : cases) {
    WindowJob w;
    MemoryFile f{c.file};
    expectWindow(w, w.load(f, "C:\\T.EXE"), c.expect, c.what);
    EXPECT_TRUE(w.job->runFlags & kRunExeFormat) << c.what;
  }
}

TEST(Window, ExeEntryValues) {
  WindowJob w;
  MemoryFile f{image(20000, {{0, test::exeHeader(32, 0x10, 0x8, 0x30)}})};
  ASSERT_EQ(w.load(f, "C:\\T.EXE"), 4096);
  EXPECT_EQ(w.job->entryIp, 0x8);
  EXPECT_EQ(w.job->entryFileOffset, 512 + 256 + 8);
  EXPECT_EQ(w.job->stackDistance, 0x20);
  EXPECT_EQ(w.loaded(), fileBytes(f, 512 + 256 + 8, 4096));
}

TEST(Window, Fast) {
  // COM-type files: no trace, entry 0, the first read only.
  {
    WindowJob w(kOptFast);
    MemoryFile f{image(9000, {{0, jumpNear(0, 3000)}})};
    expectWindow(w, w.load(f), {256, 0, 0, 256}, "COM with FAST");
  }
  // EXE files: one window at the header entry point, not followed further.
  {
    WindowJob w(kOptFast);
    MemoryFile f{image(20000, {{0, test::exeHeader(2, 0, 5000)}, {5032, jumpNear(5032, 9000)}})};
    expectWindow(w, w.load(f, "C:\\T.EXE"), {2048, 5032, 0, 2048}, "EXE with FAST");
  }
}

TEST(Window, TraceOfManyInstructionsBeyondTheEnd) {
  // Four instructions before a jump beyond the end: the trace counts as
  // failed (-4), and the window is the first chunk plus the tail.
  WindowJob w;
  MemoryFile f{image(5000, {{0, {0x40, 0x41, 0x42, 0x43, 0xE9, 0x00, 0x90}}})};
  expectWindow(w, w.load(f), {4096, 0, 0, 4096}, "four instructions");
  // Three instructions: the entry lies beyond the end.
  WindowJob w3;
  MemoryFile f3{image(5000, {{0, {0x40, 0x41, 0x42, 0xE9, 0x00, 0x90}}})};
  EXPECT_EQ(w3.load(f3), -301);
}

TEST(Window, FileTypesAndFlags) {
  WindowJob w;
  MemoryFile text{Bytes(50, 'a')};
  EXPECT_EQ(w.load(text, "C:\\RUN.BAT"), 0);
  EXPECT_TRUE(w.job->runFlags & kRunNotProgram);
  EXPECT_EQ(w.size, 0);

  WindowJob std(kOptStd);
  EXPECT_EQ(std.load(text, "C:\\RUN.BAT"), 50);
  EXPECT_FALSE(std.job->runFlags & kRunNotProgram);

  MemoryFile zeroWord{image(300, {{0, {0x00, 0x00}}})};
  EXPECT_EQ(w.load(zeroWord), 0);
  EXPECT_TRUE(w.job->runFlags & kRunNotProgram);

  // "MZ" is never tested as a data file, and the flags of the last file go.
  MemoryFile mz{image(300, {{0, test::exeHeader(2, 0, 0)}, {32, Bytes(100, 'a')}})};
  EXPECT_GT(w.load(mz, "C:\\X.TXT"), 0);
  EXPECT_EQ(w.job->runFlags & kRunPerFileMask, kRunExeFormat);

  MemoryFile com{image(300, {{0, {0x40}}, {28, {'L', 'Z', '9', '1'}}})};
  EXPECT_EQ(w.load(com, "C:\\DIR.X\\GAME.cOm"), 256);
  EXPECT_EQ(w.job->runFlags & kRunPerFileMask, kRunComName | kRunLzexeMark);
  for (const char* path : {"C:\\GAME.COMX", "C:\\GAME.EXE", "C:\\COM", "C:\\GAME.COM\\X"}) {
    w.load(com, path);
    EXPECT_FALSE(w.job->runFlags & kRunComName) << path;
  }
  // Other runFlags bits are kept.
  w.job->runFlags |= kRunSearchingShown;
  w.load(com);
  EXPECT_TRUE(w.job->runFlags & kRunSearchingShown);
}

TEST(Window, ZeroGuardHidesTheLastFile) {
  WindowJob w;
  MemoryFile big{image(9000, {{0, {0xEB, 0x10}}}, 0x77)};
  ASSERT_EQ(w.load(big), 4096);
  MemoryFile small{{0xE9, 0x00, 0x00}};
  ASSERT_EQ(w.load(small), 3);
  const uint8_t* d = w.data();
  for (int i = 3; i < 256 + static_cast<int>(kGuardBytes); ++i) ASSERT_EQ(d[i], 0) << i;
  // So the skeleton of the window is empty, not the last file's code.
  uint8_t skeleton[kSkeletonSteps];
  EXPECT_EQ(buildSkeleton(d, d + w.entryOffset(), skeleton, 0, kSkeletonSteps, nullptr),
            -kSkeletonSteps);
}

TEST(Window, SmallBuffer) {
  WindowJob w;
  w.job->workBufferSize = 2 * 2048 + 8;  // twice the chunk is not below size - 8
  MemoryFile f{{0x90}};
  EXPECT_EQ(w.load(f), -2);
  w.job->workBufferSize = 2 * 2048 + 9;
  EXPECT_EQ(w.load(f), 1);
}

TEST(Window, RecordSizeDisagreesWithTheFile) {
  // The record says 4 GiB, the file has 300 bytes: reads stop at the real end.
  WindowJob w;
  MemoryFile f{image(300, {{0, jumpNear(0, 3000)}})};
  EXPECT_EQ(w.load(f, "C:\\T.COM", 0xFFFFFFFFLL), 0);
  EXPECT_EQ(w.job->loadedLength, 0);
  // The record says 0 bytes: the entry lies beyond the end.
  WindowJob z;
  MemoryFile g{image(300, {{0, test::exeHeader(2, 0, 0)}})};
  EXPECT_EQ(z.load(g, "C:\\T.EXE", 0), -301);
}

// ---------------------------------------------------------- validation data

Bytes marker(char kind) {
  const std::string m = std::string(">>>Vlt") + kind + "sv<<<";
  return Bytes(m.begin(), m.end());
}

Bytes trailer(int gap) {
  Bytes t = marker('1');
  for (int i = 0; i < gap; ++i) t.push_back(static_cast<uint8_t>(0x30 + i % 10));
  const Bytes close = marker('2');
  t.insert(t.end(), close.begin(), close.end());
  return t;
}

TEST(Validation, TrailerWithMarkers74Apart) {
  WindowJob w(kOptCv);
  MemoryFile f{image(3000, {{0, {0x40}}, {2800, trailer(74)}})};
  ASSERT_EQ(w.load(f), 256);
  EXPECT_EQ(w.job->validationOffset, 2800);
  EXPECT_EQ(Bytes(w.job->storedValidation, w.job->storedValidation + 74), fileBytes(f, 2812, 74));
  EXPECT_FALSE(w.job->runFlags & kRunDamagedValidation);
  // The tail copy: the 32 bytes before the closing marker.
  EXPECT_EQ(w.job->validationTailCount, 32);
  EXPECT_EQ(Bytes(w.job->validationTail, w.job->validationTail + 32), fileBytes(f, 2886 - 32, 32));
  EXPECT_EQ(w.job->validationHeadCount, 32);
  EXPECT_EQ(Bytes(w.job->validationHead, w.job->validationHead + 32), fileBytes(f, 0, 32));
}

TEST(Validation, TrailerWithMarkers73Apart) {
  WindowJob w(kOptAv);
  MemoryFile f{image(3000, {{0, {0x40}}, {2800, trailer(73)}})};
  ASSERT_EQ(w.load(f), 256);
  EXPECT_EQ(w.job->validationOffset, -1);
  EXPECT_TRUE(w.job->runFlags & kRunDamagedValidation);
}

TEST(Validation, TailCopies) {
  // No markers: the last 32 bytes of the file.
  {
    WindowJob w(kOptRf);
    MemoryFile f{image(3000, {{0, {0x40}}, {2990, {1, 2, 3}}})};
    w.load(f);
    EXPECT_EQ(Bytes(w.job->validationTail, w.job->validationTail + 32), fileBytes(f, 2968, 32));
  }
  // A closing marker 12 bytes into a short file: the copy starts at the
  // first searched byte, never before it.
  {
    WindowJob w(kOptCv);
    Bytes file = marker('1');
    const Bytes close = marker('2');
    file.insert(file.end(), close.begin(), close.end());
    MemoryFile f{file};
    w.load(f);
    EXPECT_TRUE(w.job->runFlags & kRunDamagedValidation);
    EXPECT_EQ(w.job->validationTailCount, 12);
    EXPECT_EQ(Bytes(w.job->validationTail, w.job->validationTail + 12), marker('1'));
  }
  // A tiny file: head and tail hold what there is.
  {
    WindowJob w(kOptCv);
    MemoryFile f{{0xE9, 0x00, 0x00}};
    w.load(f);
    EXPECT_EQ(w.job->validationHeadCount, 3);
    EXPECT_EQ(w.job->validationTailCount, 3);
  }
}

TEST(Validation, MarkersOnlyInTheLast512Bytes) {
  WindowJob w(kOptCv);
  MemoryFile f{image(3000, {{0, {0x40}}, {2000, trailer(74)}})};
  w.load(f);
  EXPECT_EQ(w.job->validationOffset, -1);
  // A marker that would run past the end is not found.
  WindowJob cut(kOptCv);
  Bytes t = trailer(74);
  t.pop_back();
  MemoryFile g{image(600, {{0, {0x40}}, {600 - static_cast<int64_t>(t.size()), t}})};
  cut.load(g);
  EXPECT_EQ(cut.job->validationOffset, -1);
  EXPECT_FALSE(cut.job->runFlags & kRunDamagedValidation);
}

TEST(Validation, TrailerSearchedWhateverTheResult) {
  WindowJob w(kOptCv);
  MemoryFile f{image(1000, {{0, test::exeHeader(2, 0, 5000)}, {800, trailer(74)}})};
  EXPECT_EQ(w.load(f, "C:\\T.EXE"), -301);
  EXPECT_EQ(w.job->validationOffset, 800);
}

TEST(Validation, AtMostThreeReads) {
  // EXE: head, window, trailer.
  {
    WindowJob w(kOptCv);
    MemoryFile f{image(40000, {{0, test::exeHeader(2, 0, 5000)}})};
    ASSERT_EQ(w.load(f, "C:\\T.EXE"), 4096);
    EXPECT_EQ(f.reads, 3);
  }
  // COM with a jump to its end: the window holds the trailer already.
  {
    WindowJob w(kOptCv);
    MemoryFile f{image(40000, {{0, jumpNear(0, 39000)}, {39800, trailer(74)}})};
    ASSERT_EQ(w.load(f), 2048);
    EXPECT_EQ(f.reads, 2);
    EXPECT_EQ(w.job->validationOffset, 39800);
  }
  // Without a validation option the trailer is not read.
  {
    WindowJob w;
    MemoryFile f{image(40000, {{0, test::exeHeader(2, 0, 5000)}, {39400, trailer(74)}})};
    w.load(f, "C:\\T.EXE");
    EXPECT_EQ(f.reads, 2);
    EXPECT_EQ(w.job->validationOffset, -1);
  }
}

}  // namespace
}  // namespace sv

// ---------------------------------------------------------------- host files

namespace sv {
namespace {

TEST(HostWindow, ReadsARealFileAndReportsOneThatCannotBeOpened) {
  const std::string hostFile =
      testing::TempDir() + "/sv_window_" + std::to_string(getpid()) + ".com";
  const test::Bytes bytes = test::image(5000, {{0, test::jumpNear(0, 4000)}, {4000, {0x41}}});
  std::ofstream(hostFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  FileRecord file;
  ASSERT_EQ(host::dosPathOf(hostFile.c_str(), file.path, sizeof file.path), host::kOk);
  file.size = 5000;
  test::WindowJob w;
  int size = w.job->workBufferSize;
  EXPECT_EQ(loadScanWindow(*w.job, file, w.buffer.data(), &size), 2048);
  EXPECT_EQ(size, 2048);
  EXPECT_EQ(w.windowOffset(), 5000 - 2048);
  EXPECT_EQ(w.data()[w.entryOffset()], 0x41);
  EXPECT_TRUE(w.job->runFlags & kRunComName);

  std::remove(hostFile.c_str());
  w.job->runFlags = kRunExeFormat;  // a file that cannot be opened touches nothing else
  size = w.job->workBufferSize;
  EXPECT_EQ(loadScanWindow(*w.job, file, w.buffer.data(), &size), -300);
  EXPECT_EQ(size, w.job->workBufferSize);
  EXPECT_EQ(w.job->runFlags, kRunExeFormat);
}

}  // namespace
}  // namespace sv
