// The special detectors' chain per program file of the benchmark corpus
// (VELTRA_BENCH_CORPUS, default build/bench/corpus, made by scripts/bench),
// as the scan runs it after a file's searches: the head copy (2048 bytes,
// plain) and the tail copy (the last 4000 bytes, biased) in hand, the
// open file behind them for the bytes neither holds.
//   BM_ChainInMemory   the chain over files held in memory (its CPU time)
//   BM_OpenAndCopies   open, read the head and tail copies, close: the
//                      part of a scan the chain is added to
//   BM_ChainOverFiles  the same plus the chain reading the open file
// Items per second = files per second; the chain's own cost per file is
// the difference of the last two.  The counters give the files and the
// hits (none is expected: nothing in the corpus has these shapes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/scanning/detector_chain.h"
#include "tests/scan/signatures/scanned_file.h"

namespace {

using scan::testing::kScannedHead;
using scan::testing::kScannedTail;

std::vector<std::string> corpus_programs() {
  const char* given = std::getenv("VELTRA_BENCH_CORPUS");
  const std::string dir = given != nullptr ? given : "build/bench/corpus";
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".COM" || ext == ".EXE")) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

const std::vector<std::string>& programs() {
  static const std::vector<std::string> paths = corpus_programs();
  return paths;
}

// The copies the scan's reader keeps of an open file.
struct Copies {
  uint8_t head[kScannedHead];
  uint8_t tail[kScannedTail];
  scan::FileInput input;
};

bool read_copies(host::FileHandle handle, Copies* copies) {
  uint64_t size = 0;
  size_t head = 0, tail = 0;
  if (host::fileSize(handle, &size) != host::kOk ||
      host::readFileAt(handle, 0, copies->head, kScannedHead, &head) != host::kOk) {
    return false;
  }
  const uint64_t tailStart = size - std::min<uint64_t>(size, kScannedTail);
  if (host::readFileAt(handle, tailStart, copies->tail, kScannedTail, &tail) != host::kOk)
    return false;
  scan::bias_buffer(copies->tail, tail);
  copies->input = scan::FileInput{};
  copies->input.head = copies->head;
  copies->input.headCount = head;
  copies->input.tail = copies->tail;
  copies->input.tailLength = tail;
  copies->input.lengthSeen = static_cast<uint32_t>(size);
  copies->input.file = host::fileBytes(handle, size);
  return true;
}

void report(benchmark::State& state, size_t files, long hits) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
  state.counters["files"] = static_cast<double>(files);
  state.counters["hits"] = static_cast<double>(hits);
}

using InMemory = std::vector<std::unique_ptr<scan::testing::ScannedFile>>;

const InMemory& in_memory() {
  static InMemory files;
  if (!files.empty()) return files;
  for (const std::string& path : programs()) {
    std::ifstream in(path, std::ios::binary);
    files.push_back(std::make_unique<scan::testing::ScannedFile>(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})));
  }
  return files;
}

void BM_ChainInMemory(benchmark::State& state) {
  const InMemory& files = in_memory();
  if (files.empty())
    return state.SkipWithError("no corpus: set VELTRA_BENCH_CORPUS or run scripts/bench");
  long hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& file : files) hits += scan::run_detector_chain(file->input, false).count;
  }
  report(state, files.size(), hits);
}
BENCHMARK(BM_ChainInMemory)->Unit(benchmark::kMillisecond);

// One detector of the chain (its row number) over the files in memory.
void BM_DetectorInMemory(benchmark::State& state) {
  const InMemory& files = in_memory();
  if (files.empty())
    return state.SkipWithError("no corpus: set VELTRA_BENCH_CORPUS or run scripts/bench");
  const scan::ChainDetector& detector = scan::kDetectorChain[state.range(0)];
  state.SetLabel(detector.name);
  long hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& file : files) hits += detector.detect(file->input).count;
  }
  report(state, files.size(), hits);
}
BENCHMARK(BM_DetectorInMemory)
    ->DenseRange(0, std::size(scan::kDetectorChain) - 1)
    ->Unit(benchmark::kMillisecond);

// Opens each program, takes its copies and, with `chain`, runs the chain.
void over_files(benchmark::State& state, bool chain) {
  if (programs().empty())
    return state.SkipWithError("no corpus: set VELTRA_BENCH_CORPUS or run scripts/bench");
  auto copies = std::make_unique<Copies>();
  long hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& path : programs()) {
      host::FileHandle handle = -1;
      if (host::openFile(path.c_str(), host::Access::kRead, host::Share::kDenyNone,
                         host::Create::kOpenExisting, &handle) != host::kOk) {
        continue;
      }
      if (read_copies(handle, copies.get()) && chain) {
        hits += scan::run_detector_chain(copies->input, false).count;
      }
      benchmark::DoNotOptimize(copies->head[0]);
      host::closeFile(handle);
    }
  }
  report(state, programs().size(), hits);
}

void BM_OpenAndCopies(benchmark::State& state) {
  over_files(state, false);
}
BENCHMARK(BM_OpenAndCopies)->Unit(benchmark::kMillisecond);

void BM_ChainOverFiles(benchmark::State& state) {
  over_files(state, true);
}
BENCHMARK(BM_ChainOverFiles)->Unit(benchmark::kMillisecond);

}  // namespace
