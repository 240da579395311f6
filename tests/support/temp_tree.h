// A temporary directory tree for tests, removed with everything below it
// when the object goes, and the drive mapping that makes it DOS drives.
#pragma once

#include <string>

namespace support {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const;  // host path below the root
  // Writes a file, making its directories first.
  void write(const std::string& relative, const std::string& content = "x") const;
  void mkdir(const std::string& relative) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string root_;
};

// Replaces every "{root}" in text by root.
std::string withRoot(const std::string& text, const std::string& root);

// Maps drives for the host layer (a VELTRA_DRIVES text, "{root}" standing
// for the tree) and, unless workingDir is null, starts in that directory
// below the tree.  The working directory and an unmapped host come back
// when the object goes.
class DriveMapping {
 public:
  DriveMapping(const TempTree& tree, const std::string& drives, const char* workingDir = "");
  ~DriveMapping();
  DriveMapping(const DriveMapping&) = delete;
  DriveMapping& operator=(const DriveMapping&) = delete;

  // Maps other drives, keeping the saved working directory.
  void remap(const std::string& drives) const;

 private:
  const TempTree& tree_;
  std::string saved_;
};

}  // namespace support
