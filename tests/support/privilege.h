// Permission bits do not bind the superuser, and tests run as root in CI:
// error paths that need a permission failure run as an ordinary user.
#pragma once

#include <string>

namespace support {

inline constexpr unsigned kUnprivilegedId = 65534;  // nobody / nogroup

bool runningAsRoot();

// Drops to kUnprivilegedId in a process that runs as root; true when it
// could (or had nothing to drop).  For a child about to run the program.
bool dropPrivileges();

// Lets an ordinary user reach the tree at root (mkdtemp makes it 0700).
void openToOthers(const std::string& root);

// Makes kUnprivilegedId the owner of the tree at root and all below it, so
// a program run as that user meets the tree as an ordinary user meets his
// own (permission bits still bind it).
void giveToUnprivileged(const std::string& root);

// A program kUnprivilegedId can run: exe itself when that user can reach
// it, else a copy, with the data and message files beside it, in a
// world-readable directory made once per test process (a clone under a
// 0700 directory, or under /root, is out of that user's reach).
std::string reachableProgram(const std::string& exe);

// Runs check in a child process as an ordinary user when the test runs as
// root, else in place; true when check returned true.
bool asUnprivilegedUser(const std::string& treeRoot, bool (*check)(void*), void* context);

template <typename Check>
bool asUnprivilegedUser(const std::string& treeRoot, Check check) {
  return asUnprivilegedUser(
      treeRoot, [](void* c) { return (*static_cast<Check*>(c))(); }, &check);
}

}  // namespace support
