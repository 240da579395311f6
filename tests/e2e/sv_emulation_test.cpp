// Encrypted specimens found through emulation: each decrypts its appended
// body in a small loop; sv finds the body's signature once the emulator has
// run the loop.  Without emulation (/FAST) only the decryptor's skeleton
// signature with bit 15 finds one of them, reported as a variant.
#include <gtest/gtest.h>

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

}  // namespace
