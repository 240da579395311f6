// Removal from files by every kind of location the records use, and the
// line shown when the file cannot be opened for the repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sv/engine/removal.h"
#include "sv/messages/console.h"
#include "tests/support/console_sink.h"
#include "tests/sv/work/work_fixture.h"

namespace {

std::string program() {
  std::string p(100, '\x90');
  p.replace(0, 4, "\xB4\x4C\xCD\x21");
  return p;
}

// The record's bytes from its fields (files: lengths and saved places).
std::string recordBytes(int16_t prefix, int16_t suffix, int16_t savedOffset, int16_t savedCount,
                        uint16_t method) {
  std::string r(sv::kRemovalRecordSize, '\0');
  auto put = [&r](int at, uint16_t v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  put(0, static_cast<uint16_t>(prefix));
  put(2, static_cast<uint16_t>(suffix));
  put(6, static_cast<uint16_t>(savedOffset));
  put(8, static_cast<uint16_t>(savedCount));
  put(18, method);
  return r;
}

class FileRemoval : public worktest::WorkTest {
 protected:
  int remove(const std::string& contents, const std::string& record) {
    write("c/F.COM", contents);
    std::strcpy(file.path, "C:\\F.COM");
    file.size = static_cast<uint32_t>(contents.size());
    job().activeFile = &file;
    return sv::removeVirus(job(), 1, reinterpret_cast<const uint8_t*>(record.data()),
                           record.size(), sv::kAreaCurrentFile);
  }
  sv::FileRecord file;
};

// A virus before the program (moved back to the start), saved bytes found
// from the entry point, and saved bytes past the entry's reach refused.
TEST_F(FileRemoval, ComLocationsAndPrefixes) {
  const std::string p = program();
  std::string prefixed = std::string(50, '\xCC') + p;
  const std::string record = recordBytes(50, 0, 0, 0, 1);
  EXPECT_NE(remove(prefixed, record.substr(0, sv::kRemovalRecordSize - 1)), 0);  // cut short
  EXPECT_EQ(read("c/F.COM"), prefixed);
  EXPECT_EQ(remove(prefixed, record), 0);
  EXPECT_EQ(read("c/F.COM"), p);

  std::string tail(1000, '\0');
  tail.replace(980, 3, p.substr(0, 3));
  std::string appended = std::string("\xE9\x61\x00", 3) + p.substr(3) + tail;
  sv::windowOffset(job()) = 64;
  sv::entryOffset(job()) = 36;  // the entry at file offset 100, where the body starts
  EXPECT_EQ(remove(appended, recordBytes(0, 1000, 980, 3, 2)), 0);
  EXPECT_EQ(read("c/F.COM"), p);

  EXPECT_NE(remove(appended, recordBytes(0, 1000, 1001, 3, 2)), 0);  // past the end
  EXPECT_EQ(read("c/F.COM"), appended);
  EXPECT_NE(remove(appended, recordBytes(0, 1000, -200, 3, 2)), 0);  // before the start
  EXPECT_EQ(read("c/F.COM"), appended);
  EXPECT_NE(remove(appended, recordBytes(-5, 1000, 0, 0, 1)), 0);  // negative length
  EXPECT_EQ(read("c/F.COM"), appended);
}

TEST_F(FileRemoval, AFileThatCannotBeOpenedIsNamed) {
  sv::setConsoleForm(sv::ConsoleForm::kFinal);
  std::strcpy(file.path, "C:\\NONE.COM");
  file.size = 100;
  job().activeFile = &file;
  const std::string record = recordBytes(0, 10, 0, 0, 1);
  int result = 0;
  std::string out = support::consoleOutput([&] {
    result = sv::removeVirus(job(), 1, reinterpret_cast<const uint8_t*>(record.data()),
                             record.size(), sv::kAreaCurrentFile);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "Error: Cannot open file C:\\NONE.COM in function remove\n");
}

}  // namespace
