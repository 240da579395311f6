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

#include <atomic>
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
  // With holdStdin the pipe stays open after stdinText until the signal has
  // been sent; then stdinAfterSignal is written and the pipe closes.  So a
  // program waiting for a key can be interrupted first and released after.
  bool holdStdin = false;
  std::string stdinAfterSignal;
  bool closedStdin = false;      // descriptor 0 closed, as the shell's "<&-" leaves it
  // Standard output is a pipe whose reader has gone, as "| head -1" leaves
  // it: every write fails (Result::out stays empty).
  bool brokenStdout = false;
  std::string workingDirectory;  // default: the tree root
  // Run as an ordinary user who owns the tree when the test runs as root,
  // whom permission bits do not bind.
  bool unprivileged = false;
  int timeoutMs = 60000;
  // Standard output is a pseudo-terminal (raw: no line end translation)
  // instead of a pipe; stdin and stderr stay pipes.
  bool terminal = false;
  // Receives the program's process id once it runs, so that a test can
  // signal it at a moment only the test knows (while the program is sure
  // to run: say, while it holds a connection open).
  std::atomic<int>* pid = nullptr;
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

// A program run on a pseudo-terminal, as a user at a terminal runs it:
// standard input, output and error are its slave side (the terminal's own
// mode: line editing and echo until the program changes them), and keys
// are typed while it runs.  VELTRA_DRIVES maps C: to the tree, the working
// directory is its root; the program is killed if the object goes first.
class TerminalRun {
 public:
  TerminalRun(const std::string& exe, const std::vector<std::string>& args,
              const DriveTree& tree);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  // Everything the terminal has shown so far.
  const std::string& out() const { return out_; }
  // Reads output until text has appeared count times (false after 30 s).
  bool waitFor(const std::string& text, int count = 1);
  // true when the terminal is without echo and line editing.
  bool keyMode() const;
  // Waits until the program has switched the terminal to key mode.
  bool waitForKeyMode();
  void type(const std::string& keys);
  void signal(int sig);
  // Reads the rest of the output and returns the exit code (-1 after 30 s).
  int finish();

 private:
  bool readSome(int milliseconds);

  int master_ = -1;
  int slave_ = -1;  // kept to read the mode
  int pid_ = -1;
  bool ended_ = false;
  std::string out_;
};

}  // namespace e2e
