// Encrypted specimens found through emulation: each decrypts its appended
// body in a small loop; sv finds the body's signature once the emulator has
// run the loop.  Without emulation (/FAST) only the decryptor's skeleton
// signature with bit 15 finds one of them, reported as a variant.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

void encryptedTree(const e2e::DriveTree& tree) {
  plant(tree, "xorloop.com", "XORLOOP.COM");
  plant(tree, "delayxor.com", "DELAYXOR.COM");
  plant(tree, "addrol.com", "ADDROL.COM");
  plant(tree, "clean.com", "CLEAN.COM");
}

TEST(SvEmulation, EncryptedSpecimensAreFoundThroughEmulation) {
  e2e::DriveTree tree;
  encryptedTree(tree);
  e2e::check(VELTRA_SV,
             scanCase("emulated", {"C:\\"}, 13,
                      start() + found("C:\\ADDROL.COM", "Specimen.AddRol") +
                          found("C:\\DELAYXOR.COM", "Specimen.DelayXor") +
                          found("C:\\XORLOOP.COM", "Specimen.XorLoop") +
                          summary("C:\\*", 4, 4, 3) + elapsed()),
             tree);
  // The files are scanned, never changed: emulation works on the window.
  EXPECT_EQ(tree.read("XORLOOP.COM"), specimenBytes("xorloop.com"));
}

TEST(SvEmulation, FastScanFindsOnlyTheSkeletonVariant) {
  e2e::DriveTree tree;
  encryptedTree(tree);
  e2e::check(VELTRA_SV,
             scanCase("fast", {"C:\\", "/FAST"}, 13,
                      start() +
                          lit("C:\\DELAYXOR.COM\n\t Found the Specimen.DelayXor.Decryptor virus"
                              " or variant\n") +
                          summary("C:\\*", 4, 4, 1) + elapsed()),
             tree);
}

// A text as one shell word.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Assembles tests/specimens/SOURCE.asm with nasm -D definitions into the
// tree under a relative name; an encrypted specimen then has its body
// encrypted (encrypt.py).
void assembleSpecimen(const e2e::DriveTree& tree, const std::string& relative,
                      const std::string& source, const std::string& defines, bool encrypted) {
  const std::string sources = std::string(VELTRA_SOURCE_DIR) + "/tests/specimens/";
  const std::string out = tree.path(relative);
  const std::string plain = encrypted ? out + ".plain" : out;
  std::string command = "nasm -f bin -I " + quoted(sources) + " " + defines + " -o " +
                        quoted(plain) + " " + quoted(sources + source + ".asm");
  if (encrypted) {
    command += " && python3 " + quoted(sources + "encrypt.py") + " " + quoted(plain) + " " +
               quoted(out) + " && rm " + quoted(plain);
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The emulator starts where the entry code runs, however the window reached
// it: a decryptor that loads its body's address itself decrypts the body
// only then.  The CALL/POP decryptors find their body wherever they start.
TEST(SvEmulation, DecryptorsAreFoundWhereverTheWindowPutsTheEntry) {
  struct Placed {
    const char* name;
    const char* defines;
  } cases[] = {
      {"P01.COM", "-DHOST_SIZE=100"},                         // the whole file in the first read
      {"P02.COM", "-DHOST_SIZE=100 -DTRAIL=3000"},            // entry in the first 256 bytes
      {"P03.COM", "-DHOST_SIZE=1000 -DTRAIL=500"},            // the file fits one chunk
      {"P04.COM", "-DHOST_SIZE=3000 -DTRAIL=3000"},           // a window at the decryptor
      {"P05.COM", "-DHOST_SIZE=6000"},                        // the file's last chunk
      {"P06.COM", "-DHOST_SIZE=3000 -DTRAIL=500 -DHOP=200"},  // a second hop in the window
      {"P07.COM", "-DHOST_SIZE=1000 -DTRAIL=3000 -DHOP=1500"},  // a second hop to a new window
      {"P08.COM", "-DHOST_SIZE=3000 -DTRAIL=3000 -DCALLPOP"},
      {"P09.COM", "-DHOST_SIZE=100 -DTRAIL=3000 -DCALLPOP"},
      // Names with no flag of their own: the same windows.
      {"P10.BIN", "-DHOST_SIZE=6000"},
      {"P11.OVL", "-DHOST_SIZE=3000 -DTRAIL=3000"},
      {"P12.BIN", "-DHOST_SIZE=3000 -DTRAIL=500 -DHOP=200"},
      {"P13.OVL", "-DHOST_SIZE=1000 -DTRAIL=500"},
      // EXE entry points that jump: short within the window, near to another.
      {"P14.EXE", "-DEXE -DHOST_SIZE=6000 -DTRAIL=500 -DGAP=100 -DSHORT_JUMP"},
      {"P15.EXE", "-DEXE -DHOST_SIZE=1000 -DTRAIL=3000 -DGAP=3000"},
      {"P16.EXE", "-DEXE -DHOST_SIZE=1000 -DTRAIL=3000 -DGAP=3000 -DCALLPOP"},
  };
  e2e::DriveTree tree;
  std::string findings;
  int count = 0;
  for (const Placed& c : cases) {
    assembleSpecimen(tree, c.name, "placed", c.defines, true);
    findings += found(std::string("C:\\") + c.name, "Specimen.Placed");
    ++count;
  }
  e2e::check(VELTRA_SV,
             scanCase("placed", {"C:\\"}, 13,
                      start() + findings + summary("C:\\*", count, count, count) + elapsed()),
             tree);
}

// /FAST matches a COM-type program in its first 256 bytes only: a body
// appended behind them is never seen.
TEST(SvEmulation, FastScanSeesOnlyTheFirst256BytesOfAComFile) {
  e2e::DriveTree tree;
  assembleSpecimen(tree, "APPENDED.COM", "appender", "-DHOST_SIZE=300", false);
  e2e::check(VELTRA_SV,
             scanCase("fast", {"C:\\", "/FAST"}, 0, start() + summary("C:\\*", 1, 1, 0) + elapsed()),
             tree);
  e2e::check(VELTRA_SV,
             scanCase("full", {"C:\\"}, 13,
                      start() + found("C:\\APPENDED.COM", "Specimen.Appender") +
                          summary("C:\\*", 1, 1, 1) + elapsed()),
             tree);
}

}  // namespace
