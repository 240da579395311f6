// The host layer's share of a scan: walking a tree of 20,000 files the way
// the walkers do (file search, directory search, path information, open,
// read of 2 KB, close).  Items per second = files per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;

// The tree, removed when the program ends.
struct Tree {
  std::string root;
  ~Tree() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// 200 directories in two levels, 100 files of 4 KB each, 8.3 names.
std::string makeTree() {
  static Tree tree;
  std::string& root = tree.root;
  if (!root.empty()) return root;
  std::string pattern = (fs::temp_directory_path() / "veltra-bench-XXXXXX").string();
  root = mkdtemp(pattern.data());
  std::string content(4096, 'x');
  for (int d = 0; d < kDirectories; ++d) {
    std::string dir = root + "/CAT" + std::to_string(d / 20) + "/PKG" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      std::ofstream(dir + "/FILE" + std::to_string(f) + (f % 2 ? ".EXE" : ".COM")) << content;
    }
  }
  sleep(3);  // let the directories settle, as an archive on disk has
  setenv("VELTRA_DRIVES", ("C=" + root).c_str(), 1);
  host::reloadDriveMap();
  return root;
}

// directory: the entry of dir in its parent's search, named to its searches.
int walk(const std::string& dir, char* buffer, const host::FoundEntry* directory) {
  int files = 0;
  host::FindHandle handle;
  host::FindData data;
  std::string spec = dir + "*";
  for (int rc = host::findFirst(spec.c_str(), 0, &handle, &data, directory); rc == host::kOk;
       rc = host::findNext(handle, &data)) {
    std::string path = dir + data.name;
    host::PathInfo info;
    host::FileHandle file;
    size_t got = 0;
    if (host::queryPathInfo(path.c_str(), &info) == host::kOk &&
        host::openFoundFile(data.found, path.c_str(), host::Share::kDenyWrite, &file) ==
            host::kOk) {
      host::readFile(file, buffer, 2048, &got);
      host::closeFile(file);
      ++files;
    }
  }
  host::findClose(handle);
  for (int rc = host::findFirst(spec.c_str(), host::kMustHaveDirectory, &handle, &data, directory);
       rc == host::kOk; rc = host::findNext(handle, &data)) {
    if (data.name[0] != '.') files += walk(dir + data.name + "\\", buffer, &data.found);
  }
  host::findClose(handle);
  return files;
}

void BM_HostWalk(benchmark::State& state) {
  makeTree();
  char buffer[2048];
  int files = 0;
  for (auto _ : state) {
    files = walk("C:\\", buffer, nullptr);
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_HostWalk)->Unit(benchmark::kMillisecond);

}  // namespace
