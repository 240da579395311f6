// The walk both benchmark readers share: every regular file below a
// directory (links not followed), handed with its size to the reader's
// readFile, which returns 1 for a file read.  main prints the count.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

template <typename Read>
long walkTree(const std::string& directory, Read read) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  long files = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = directory + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) files += walkTree(path, read);
    if (S_ISREG(st.st_mode)) files += read(path, static_cast<uint64_t>(st.st_size));
  }
  closedir(dir);
  return files;
}

template <typename Read>
int readerMain(int argc, char** argv, const char* name, Read read) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", name);
    return 2;
  }
  std::printf("%ld files read\n", walkTree(argv[1], read));
  return 0;
}

}  // namespace bench
