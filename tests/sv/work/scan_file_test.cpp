// Per-file work that stands apart from detection: the stop request, time
// stamps put back, and the /EXCLUDE file.
#include <sys/stat.h>

#include <cstring>

#include "sv/data/lists.h"
#include "sv/work/records.h"
#include "sv/work/work.h"
#include "tests/sv/work/work_fixture.h"

namespace {

using worktest::WorkTest;

class ScanFile : public WorkTest {};

// The stop is checked before any file work: with runSemaphore at 0, or with the server's abort
// flag set, scanFile returns 1, counts no file as analysed and leaves activeFile null.
TEST_F(ScanFile, AStopRequestIsSeenBeforeTheFile) {
  sv::FileRecord file;
  std::strcpy(file.path, "C:\\F.COM");
  file.size = 10;
  job().runSemaphore = 0;  // reset by the break handler
  EXPECT_EQ(sv::scanFile(file, job()), 1);
  job().runSemaphore = 1;
  job().net.set(sv::kNetAbortScan);  // the server asked to stop
  EXPECT_EQ(sv::scanFile(file, job()), 1);
  EXPECT_EQ(job().filesAnalysed, 0);
  EXPECT_EQ(job().activeFile, nullptr);
}

// Each file is passed over for its own reason: zero length, below a move directory, listed among
// the program's own files (matched though named "sv.exe" in lower case), and an extension missing
// from the list. All four still count as analysed, none as scanned, and no message is shown.
TEST_F(ScanFile, SkippedFilesAreAnalysedButNotScanned) {
  write("c/EMPTY.COM", "");
  write("c/QUAR/X.COM", "x");
  write("c/SV.EXE", "x");
  write("c/NOEXT", "x");
  ASSERT_EQ(sv::listAdd(job().moveDirList, "C:\\QUAR\\"), 0);
  ASSERT_EQ(sv::listAdd(job().ownFilesList, "C:\\SV.EXE"), 0);
  // The array ends with nullptr because extensionList is given no length.
  static const char* const kStandard[] = {"EXE", "COM", "SYS", "BIN", "OVL", "DLL", nullptr};
  job().extensionList = kStandard;
  for (const char* name : {"C:\\EMPTY.COM", "C:\\QUAR\\X.COM", "C:\\sv.exe", "C:\\NOEXT"}) {
    sv::FileRecord file;
    std::strcpy(file.path, name);
    host::PathInfo info;
    ASSERT_EQ(host::queryPathInfo(name, &info), host::kOk) << name;
    file.size = info.size;
    EXPECT_EQ(sv::scanFile(file, job()), 0);
  }
  EXPECT_EQ(job().filesAnalysed, 4);
  EXPECT_EQ(job().filesScanned, 0);
  EXPECT_TRUE(worktest::shownNumbers().empty());
}

// Only the path, attributes and the two stamps are set; strcpy needs the path to fit file.path.
// The last lastWrite field is 5 and reads back as second 10 below, so seconds are kept in
// two-second units.
sv::FileRecord stampedRecord(const char* path, uint32_t attributes) {
  sv::FileRecord file;
  std::strcpy(file.path, path);
  file.attributes = attributes;
  file.lastWrite = {6, 5, 94, 7, 8, 5};    // 6 May 1994 07:08:10
  file.lastAccess = {7, 5, 94, 12, 0, 0};  // 7 May 1994 12:00:00
  return file;
}

// After restoreStamps, read-only and hidden are the only bits left under the 0x27 mask, and
// read-only also clears every host write bit (st_mode & 0222 is zero).
TEST_F(ScanFile, RestoreStampsPutsBackTimesAndAttributes) {
  write("c/F.COM", "f");
  sv::FileRecord file = stampedRecord("C:\\F.COM", host::kAttrReadOnly | host::kAttrHidden);
  ASSERT_EQ(sv::restoreStamps(job(), file), 0);
  host::PathInfo info;
  ASSERT_EQ(host::queryPathInfo("C:\\F.COM", &info), host::kOk);
  EXPECT_EQ(info.attributes & 0x27u, host::kAttrReadOnly | host::kAttrHidden);
  EXPECT_EQ(info.lastWrite.year, 1994);
  EXPECT_EQ(info.lastWrite.day, 6);
  EXPECT_EQ(info.lastWrite.second, 10);
  EXPECT_EQ(info.lastAccess.day, 7);
  EXPECT_EQ(info.lastAccess.hour, 12);
  struct stat st;
  ASSERT_EQ(stat(hostPath("c/F.COM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // On a write-protected drive nothing is written.
  job().runFlags |= sv::kRunWriteProtected;
  // Write protection still returns 0 but changes nothing: the file keeps read-only and hidden
  // although this record asks for no attributes.
  EXPECT_EQ(sv::restoreStamps(job(), stampedRecord("C:\\F.COM", 0)), 0);
  ASSERT_EQ(host::queryPathInfo("C:\\F.COM", &info), host::kOk);
  EXPECT_EQ(info.attributes & 0x27u, host::kAttrReadOnly | host::kAttrHidden);

  job().runFlags = 0;
  // With the flags cleared, a missing file returns 1.
  EXPECT_EQ(sv::restoreStamps(job(), stampedRecord("C:\\MISSING.COM", 0)), 1);
}

// Entries go to noValidationList in upper case. "abc\n" is 4 characters with its line end and is
// kept, while "ab\n" is 3 and is dropped. The long line is 133 characters: the first piece of 119
// is "C:\" plus 116 L, and the remaining 14 L form a second entry. The last line is listed without
// a line end.
TEST_F(ScanFile, ExcludeFileLines) {
  // Lines shorter than 4 characters (with their line end) are skipped; a
  // line longer than 119 characters is read in pieces.
  std::string longLine = "C:\\" + std::string(130, 'l');
  write("c/EXCL.LST",
        "c:\\dir\\one.com\n"
        "ab\n"
        "abc\n"
        "C:\\TWO.EXE\r\n" +
            longLine + "\n" + "c:\\last.sys");
  char name[] = "C:\\EXCL.LST";
  job().excludeFileName = name;
  ASSERT_EQ(sv::readExcludeFile(job()), 0);
  auto listed = [&](const std::string& text) {
    return sv::listFind(job().noValidationList, text.c_str(), false) == 1;
  };
  EXPECT_TRUE(listed("C:\\DIR\\ONE.COM"));
  EXPECT_TRUE(listed("ABC"));
  EXPECT_FALSE(listed("AB"));
  EXPECT_TRUE(listed("C:\\TWO.EXE"));
  EXPECT_TRUE(listed("C:\\" + std::string(116, 'L')));
  EXPECT_TRUE(listed(std::string(14, 'L')));
  EXPECT_TRUE(listed("C:\\LAST.SYS"));

  char missing[] = "C:\\NONE.LST";
  job().excludeFileName = missing;
  // A missing exclude file is not an error and returns 0.
  EXPECT_EQ(sv::readExcludeFile(job()), 0);
}

// readTextLine returns the length it stored, line end included: "\r\n" becomes "\n", giving 511 +
// 1 = 512 even across the read boundary. A final line without "\n" is still returned, and 0 marks
// the end.
TEST_F(ScanFile, TextLinesJoinCarriageReturnAndNewLineAcrossReads) {
  // The "\r\n" pair straddles the reader's 512-byte read; a lone "\r" stays.
  write("c/LINES.TXT", std::string(511, 'a') + "\r\n" + "x\ry\n" + "end\r");
  sv::TextLineReader reader;
  ASSERT_EQ(sv::openTextLines(reader, "C:\\LINES.TXT"), host::kOk);
  char line[1024];
  EXPECT_EQ(sv::readTextLine(reader, line, sizeof line), 512u);
  EXPECT_EQ(std::string(line), std::string(511, 'a') + "\n");
  EXPECT_EQ(sv::readTextLine(reader, line, sizeof line), 4u);
  EXPECT_EQ(std::string(line), "x\ry\n");
  EXPECT_EQ(sv::readTextLine(reader, line, sizeof line), 4u);
  EXPECT_EQ(std::string(line), "end\r");
  EXPECT_EQ(sv::readTextLine(reader, line, sizeof line), 0u);
  sv::closeTextLines(reader);
}

}  // namespace
