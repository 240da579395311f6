// Outside oracles: what a test compares with that the repository does not
// hold, such as the test vectors under ../shared (beside the checkout) or a
// disassembler.  A missing oracle may only skip a test where it can be
// missing for good reason, so a broken path never passes silently:
//   - under ../shared: skipped where ../shared itself is absent (a user's
//     clone); a failure under CI (CI=true, where ../shared always lies
//     beside the checkout) or where ../shared exists but the oracle cannot
//     be read;
//   - a program: skipped where it is not installed, a failure under CI.
//
//   TEST(Thing, AgreesWithTheVectors) {
//     const support::Oracle vectors = support::sharedOracle("oracles/cpu8088/8086");
//     VELTRA_NEED_ORACLE(vectors);
//     ... read vectors.path ...
//   }
#pragma once

#include <string>

namespace support {

struct Oracle {
  std::string path;     // the file or directory (for a program: its name)
  bool usable = false;
  bool mayBeMissing = false;  // skip rather than fail when it is not usable
  std::string message;        // why it is not usable
};

// true when the environment says this is a CI run (CI set and not "false" or "0").
bool underCi();
// The ../shared directory beside the checkout.
std::string sharedDirectory();
// A file or directory under ../shared (relative: "oracles/packed/lzexe");
// usable when it can be opened and read (a directory: listed).
Oracle sharedOracle(const std::string& relative);
// A program, usable when `command` (for example "objdump --version") exits 0.
Oracle programOracle(const std::string& name, const std::string& command);

}  // namespace support

// Skips or fails the current test when the oracle is not usable.
#define VELTRA_NEED_ORACLE(oracle)                                 \
  do {                                                             \
    const ::support::Oracle& veltra_oracle_ = (oracle);            \
    if (!veltra_oracle_.usable) {                                  \
      if (veltra_oracle_.mayBeMissing) GTEST_SKIP() << veltra_oracle_.message; \
      FAIL() << veltra_oracle_.message;                            \
    }                                                              \
  } while (false)
