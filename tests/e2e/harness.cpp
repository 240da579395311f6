/*
 * Runs the programs under test as child processes that see a drive tree as drive C: and collects
 * their output. runProgram builds the argument list and environment, forks, feeds standard input,
 * then reads stdout and stderr together under a deadline and reports the exit code; check wraps
 * one such run into test expectations for a Case. TerminalRun drives an interactive program on its
 * own pseudo-terminal: construct it, wait for text or for raw key mode, type keys, then call
 * finish. If finish never saw the child end, the destructor kills and reaps it.
 */
#include "tests/e2e/harness.h"

#include "tests/support/privilege.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

// Copies the program, and any named companion files that sit next to it, into the tree directory;
// companions that are missing are skipped. Existing copies are overwritten. Returns the path of
// the copied program.
std::string installCopy(const DriveTree& tree, const std::string& exe,
                        const std::string& relativeDir,
                        const std::vector<std::string>& companions) {
  fs::path dir = tree.path(relativeDir);
  fs::create_directories(dir);
  fs::path source = exe;
  fs::path target = dir / source.filename();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  for (const auto& name : companions) {
    fs::path companion = source.parent_path() / name;
    if (fs::exists(companion))
      fs::copy_file(companion, dir / name, fs::copy_options::overwrite_existing);
  }
  return target.string();
}

std::string expand(const std::string& text, const DriveTree& tree) {
  return support::withRoot(text, tree.root());
}

// kAny matches any output. Text that starts with "re:" is an ECMAScript pattern that must match
// the whole output. Any other text must be equal to the output.
bool matches(const std::string& expected, const std::string& actual) {
  if (expected == kAny) return true;
  if (expected.rfind("re:", 0) != 0) return expected == actual;
  return std::regex_match(actual, std::regex(expected.substr(3), std::regex::ECMAScript));
}

namespace {

// Starts from this process's environment, points VELTRA_DRIVES at the tree as drive C:, and drops
// VELTRA_DISKS and VELTRA_PORT. The run's own entries then override: the value "\x01unset" removes
// a variable, and any other value is expanded first. The map means the result is sorted by name.
std::vector<std::string> buildEnvironment(const Run& run, const DriveTree& tree) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env["VELTRA_DRIVES"] = "C=" + tree.root();
  env.erase("VELTRA_DISKS");
  env.erase("VELTRA_PORT");
  for (const auto& [key, value] : run.env) {
    if (value == "\x01unset") {
      env.erase(key);
    } else {
      env[key] = expand(value, tree);
    }
  }
  std::vector<std::string> result;
  for (const auto& [key, value] : env) result.push_back(key + "=" + value);
  return result;
}

// The pointers point into the strings themselves, so texts must stay alive and unchanged until
// execve has been called.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The child's end of a raw pseudo-terminal whose master is *master; -1
// when none can be had.
int openTerminal(int* master) {
  *master = posix_openpt(O_RDWR | O_NOCTTY);
  if (*master < 0) return -1;
  const char* name = grantpt(*master) == 0 && unlockpt(*master) == 0 ? ptsname(*master) : nullptr;
  int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  termios mode{};
  if (slave >= 0 && tcgetattr(slave, &mode) == 0) {
    // Raw mode makes the terminal pass the program's output through unchanged, without line-ending
    // translation.
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  return slave;
}

}  // namespace

Result runProgram(const std::string& program, const Run& run, const DriveTree& tree) {
  const std::string exe = run.unprivileged ? support::reachableProgram(program) : program;
  std::vector<std::string> argv{exe};
  for (const auto& arg : run.args) argv.push_back(expand(arg, tree));
  std::vector<std::string> envp = buildEnvironment(run, tree);
  std::string cwd = run.workingDirectory.empty() ? tree.root() : expand(run.workingDirectory, tree);
  std::string input = expand(run.stdinText, tree);
  // When running as root, the tree is handed to the unprivileged user before the fork, so the
  // dropped child can still reach it.
  if (run.unprivileged && support::runningAsRoot()) support::giveToUnprivileged(tree.root());
  auto argvPtr = pointers(argv);
  auto envPtr = pointers(envp);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  if (run.terminal) {
    out[1] = openTerminal(&out[0]);
    if (out[1] < 0) throw std::runtime_error("no pseudo-terminal");
  } else if (pipe(out) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The child inherits out[1] before out[0] is closed here; with no reader left, its writes fail
  // with EPIPE or raise SIGPIPE in the child.
  if (run.brokenStdout) {
    // The reader is gone before the program starts; /dev/null stands in
    // for it in the loop below, which then reads nothing.
    close(out[0]);
    out[0] = open("/dev/null", O_RDONLY);
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets a timeout kill the program and all its children with
    // kill(-pid).
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (run.closedStdin) close(0);
    // Failures in the child give distinct exit codes: 125 for a failed privilege drop, 126 for a
    // failed chdir, 127 for a failed exec.
    if (run.unprivileged && !support::dropPrivileges()) _exit(125);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), argvPtr.data(), envPtr.data());
    _exit(127);
  }
  if (run.pid != nullptr) run.pid->store(pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A write to a child that has already exited must not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  // Keys are small; write them all and close so reads at the end see EOF.
  size_t sent = 0;
  while (sent < input.size()) {
    ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // With holdStdin set, stdin stays open so stdinAfterSignal can be sent once the signal has gone.
  int held = in[1];
  if (!run.holdStdin) {
    close(in[1]);
    held = -1;
  }

  Result result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // On the deadline the whole group is killed; the loop stops without draining, and waitpid
    // below reaps the child.
    if (left <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left) <= 0) continue;
    for (auto& fd : fds) {
      // POLLHUP is read as well, so the read returns 0 at end of output and the descriptor is
      // closed.
      if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
        continue;
      }
      (fd.fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    // The signal is sent once, as soon as signalAfter first shows up in the stdout collected so
    // far.
    if (run.signal != 0 && !result.signalSent && !run.signalAfter.empty() &&
        result.out.find(run.signalAfter) != std::string::npos) {
      kill(pid, run.signal);
      result.signalSent = true;
      if (held >= 0) {
        usleep(200 * 1000);  // let the program take the signal before its key arrives
        std::string after = expand(run.stdinAfterSignal, tree);
        // A failed write is ignored: the program may already have exited.
        if (!after.empty() && write(held, after.data(), after.size()) < 0) {
        }
        close(held);
        held = -1;
      }
    }
  }
  if (held >= 0) close(held);
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // A death by signal is reported in the shell's form, 128 + the signal; for example, SIGKILL (9)
  // gives 137.
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

// Runs the case and checks the timeout, the exit code, stdout and stderr; expected texts are
// expanded against the tree before matching. Returns the result for further checks.
Result check(const std::string& exe, const Case& c, const DriveTree& tree) {
  Run run;
  run.args = c.args;
  run.stdinText = c.stdinText;
  run.env = c.env;
  run.terminal = c.terminal;
  run.unprivileged = c.unprivileged;
  Result result = runProgram(exe, run, tree);
  SCOPED_TRACE(c.name);
  EXPECT_FALSE(result.timedOut) << c.name << ": timed out";
  EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\nstdout:\n"
                                         << result.out << "\nstderr:\n"
                                         << result.err;
  EXPECT_TRUE(matches(expand(c.out, tree), result.out)) << c.name << ": stdout differs\nexpected:\n"
                                                        << expand(c.out, tree) << "\nactual:\n"
                                                        << result.out;
  EXPECT_TRUE(matches(expand(c.err, tree), result.err)) << c.name << ": stderr differs\nexpected:\n"
                                                        << expand(c.err, tree) << "\nactual:\n"
                                                        << result.err;
  return result;
}

TerminalRun::TerminalRun(const std::string& exe, const std::vector<std::string>& args,
                         const DriveTree& tree) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  // On failure pid_, slave_ and the output stay as the class defaults leave them, and no child is
  // started.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  std::string slaveName = ptsname(master_);
  slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto argvPtr = pointers(argv);
  std::string drives = "C=" + tree.root();
  std::string root = tree.root();
  // Flushes buffered stdio before the fork, so the child does not write out the parent's pending
  // output a second time.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    // After setsid the child has no controlling terminal, so opening the slave without O_NOCTTY
    // makes it the controlling one; it then serves as stdin, stdout and stderr.
    int tty = open(slaveName.c_str(), O_RDWR);  // the controlling terminal
    for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
    if (chdir(root.c_str()) != 0) _exit(126);
    setenv("VELTRA_DRIVES", drives.c_str(), 1);
    unsetenv("VELTRA_DISKS");
    unsetenv("VELTRA_PORT");
    // execv passes on the environment as just changed by setenv and unsetenv.
    execv(argvPtr[0], argvPtr.data());
    _exit(127);
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// Counts matches that start at any position, overlapping ones included, in everything read so far,
// and reads more until there are count of them or 30 seconds have passed.
bool TerminalRun::waitFor(const std::string& text, int count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int found = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) {
      ++found;
    }
    if (found >= count) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
  }
}

// Key mode means both echo and canonical line input are off on the slave.
bool TerminalRun::keyMode() const {
  termios mode{};
  return tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == 0;
}

bool TerminalRun::waitForKeyMode() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!keyMode()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(5 * 1000);
  }
  return true;
}

void TerminalRun::type(const std::string& keys) {
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalRun::signal(int sig) {
  kill(pid_, sig);
}

// Reads output while waiting, so a child that writes a lot does not block on a full terminal.
// Returns -1 after 30 seconds, otherwise the exit code in the same form as runProgram.
int TerminalRun::finish() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > until) return -1;
    readSome(50);
  }
  ended_ = true;
  // Drains what the child left in the terminal, until 50 ms pass with nothing to read.
  while (readSome(50)) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// false at the end of output (the program closed the terminal) or time-out.
bool TerminalRun::readSome(int milliseconds) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  out_.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace e2e
