// Runs a piece of program control in a child process, since it ends the
// process: stdin from given keys (closed after them, or held open), stdout
// and stderr captured, and the exit code.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace scantest {

struct ChildResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // 128 + signal when killed by one
};

inline std::string slurp(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// holdStdin: the keys' pipe stays open until the child ends.
inline ChildResult runChild(const std::function<void()>& body, const std::string& keys = "",
                            bool holdStdin = false) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int input[2];
  if (out == nullptr || err == nullptr || pipe(input) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(input[1]);
    dup2(input[0], STDIN_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    std::fflush(nullptr);
    _exit(99);  // the body was expected to end the process
  }
  close(input[0]);
  // A child that ends before reading every key must not end the test with
  // SIGPIPE: the rest of the keys is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  for (size_t sent = 0; sent < keys.size();) {
    ssize_t n = write(input[1], keys.data() + sent, keys.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (!holdStdin) close(input[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (holdStdin) close(input[1]);
  ChildResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

}  // namespace scantest
