// End-to-end harness: runs a built executable in a fresh temporary drive
// tree with given arguments, environment and piped keys, captures stdout,
// stderr and the exit code, and can send a signal once a text has appeared
// on stdout.
//
// A case is data:
//   e2e::Case c{"missing file", {"C:\\NONE.EXE"}, "", 0, "re:.*not found.*"};
//   e2e::check(VELTRA_SV, c, tree);
// "{root}" in arguments, environment values, stdin and expected texts stands
// for the tree's host directory.  Expected texts are exact, or a regular
// expression over the whole text when they begin with "re:" (ECMAScript;
// '.' does not match a new line, [\s\S] does).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace e2e {

// A temporary directory tree, removed when the object goes.  By default it
// is drive C: of the program under test and its working directory.
class DriveTree : public support::TempTree {};

struct Run {
  std::vector<std::string> args;
  std::map<std::string, std::string>
      env;                  // added to (or, with value "\x01unset", removed from) the environment
  std::string stdinText;    // piped keys; the pipe closes after them
  std::string signalAfter;  // send `signal` once this text is on stdout
  int signal = 0;           // SIGINT, SIGQUIT, SIGTERM
  // With holdStdin the pipe stays open after stdinText until the program
  // has taken the signal (its key wait has looked since: waits.h); then
  // stdinAfterSignal is written and the pipe closes.  So a program waiting
  // for a key can be interrupted first and released after.
  bool holdStdin = false;
  std::string stdinAfterSignal;
  bool closedStdin = false;      // descriptor 0 closed, as the shell's "<&-" leaves it
  std::string workingDirectory;  // default: the tree root
  // Run as an ordinary user who owns the tree when the test runs as root,
  // whom permission bits do not bind.
  bool unprivileged = false;
  int timeoutMs = 60000;
  // Standard output is a pseudo-terminal (raw: no line end translation)
  // instead of a pipe; stdin and stderr stay pipes.
  bool terminal = false;
};

struct Result {
  std::string out;
  std::string err;
  int exitCode = -1;  // 128 + signal when killed by one
  bool timedOut = false;
  bool signalSent = false;
};

// Runs exe.  VELTRA_DRIVES defaults to "C=<tree root>" and VELTRA_DISKS and
// VELTRA_PORT are cleared unless run.env sets them.
Result runProgram(const std::string& exe, const Run& run, const DriveTree& tree);

// Copies a built program and the companion files beside it (those that
// exist, e.g. scan.dat, names.dat, clean.dat) into relativeDir of the tree,
// so a test can add its own message or data files there.  Returns the host
// path of the copied program.
std::string installCopy(const DriveTree& tree, const std::string& exe,
                        const std::string& relativeDir, const std::vector<std::string>& companions);

// Replaces every "{root}" by the tree root.
std::string expand(const std::string& text, const DriveTree& tree);
// true when actual matches expected (exact, or "re:" pattern).
bool matches(const std::string& expected, const std::string& actual);

// One table row: arguments, keys, expected exit code, stdout and stderr.
// An expected text of "\x01any" is not compared.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string stdinText;
  int exitCode = 0;
  std::string out = "\x01any";
  std::string err = "\x01any";
  std::map<std::string, std::string> env;
  bool terminal = false;  // stdout a pseudo-terminal (Run::terminal)
  bool unprivileged = false;  // see Run::unprivileged
};
inline const std::string kAny = "\x01any";

// Runs a case and reports every difference as a GoogleTest failure.
Result check(const std::string& exe, const Case& c, const DriveTree& tree);

}  // namespace e2e
