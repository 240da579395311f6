// Loading 10,000 signatures from scan.dat, and signatureScan per byte.
//
// The signatures are 10,000 random patterns of 12-24 bytes written here in
// one file block.  With VELTRA_BENCH_DATA set to a directory holding a data
// set built by svdata (for example from the shared generator:
//   python3 ../shared/bench/gen_sigs.py --count 10000 --seed 1 --out /tmp/s
//   svdata import-json /tmp/s.json -o /tmp/s.vsrc && svdata build -o DIR /tmp/s.vsrc)
// that data set is loaded and scanned instead.  With VELTRA_BENCH_CORPUS set
// to a directory of DOS programs (the shared corpus, build/bench/corpus),
// BM_SignatureScanCorpus scans 4 KB from the entry point of up to 4,000 of
// them: real code and data rather than random bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/data/data.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/data/scandat.h"
#include "sv/signatures/signatures.h"
#include "sv/validation/crc32.h"

namespace {

constexpr int kSignatures = 10000;

int quiet(sv::ScanJob&, const sv::MessageRequest&) {
  return 0;
}

void put(std::vector<uint8_t>& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// scan.dat with kSignatures random patterns, and a names.dat to pair with it.
std::string writeDataSet() {
  char pattern[] = "/var/tmp/sigbenchXXXXXX";
  std::string dir = mkdtemp(pattern);
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::mt19937 random(1);
  std::vector<uint8_t> out = {'Q', 'R', 's', 'e', 'a', 'r', 'c', 'h', '.', '2', '.', '0', '0', 26};
  size_t crcAt = out.size();
  put(out, 0, 4);
  put(out, 0, 2), put(out, now, 4), put(out, 1, 2), put(out, 0, 2);         // type, time, version
  put(out, kSignatures, 2), put(out, kSignatures * 50, 4), put(out, 5, 2);  // count, estimate, key
  for (int i = 1; i <= kSignatures; ++i) {
    std::vector<uint8_t> sig(12 + random() % 13);
    for (uint8_t& b : sig) b = static_cast<uint8_t>(random());
    sv::scandat::scramble(sig.data(), sig.size());
    put(out, static_cast<uint32_t>(sig.size()), 2);
    out.insert(out.end(), sig.begin(), sig.end());
    put(out, static_cast<uint32_t>(i), 2), put(out, 0, 2), put(out, 0, 2);
  }
  uint32_t crc = sv::crc32(out.data() + crcAt + 4, out.size() - crcAt - 4);
  std::memcpy(out.data() + crcAt, &crc, 4);
  FILE* f = std::fopen((dir + "/scan.dat").c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  sv::TreeFile names;
  sv::openTree(names, (dir + "/names.dat").c_str(), sv::kTreeCreate);
  names.lastAddition = now;
  sv::closeTree(names);
  return dir;
}

const std::string& dataDirectory() {
  static const std::string dir = [] {
    const char* given = std::getenv("VELTRA_BENCH_DATA");
    if (given != nullptr) return std::string(given);
    static char written[256];
    std::snprintf(written, sizeof written, "%s", writeDataSet().c_str());
    std::atexit([] { std::filesystem::remove_all(written); });
    return std::string(written);
  }();
  return dir;
}

// Loads the data set; the loader's console lines go to /dev/null.
int load(sv::ScanJob& job) {
  job.display = quiet;
  std::snprintf(job.programDirectory, sizeof job.programDirectory, "%s/", dataDirectory().c_str());
  sv::buildDataPath(job, job.scanDataPath, "scan.dat");
  std::fflush(stdout);
  int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  int result = sv::loadDataFiles(job);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved), close(null);
  sv::closeTree(job.namesTree);
  return result;
}

void BM_LoadSignatures(benchmark::State& state) {
  for (auto _ : state) {
    auto* job = new sv::ScanJob();
    if (load(*job) != 0) state.SkipWithError("the data set did not load");
    state.counters["signatures"] = job->fileSignatures.count;
    delete job;  // the records stay in the arena: nothing is freed before the end
  }
}
BENCHMARK(BM_LoadSignatures)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SignatureScan(benchmark::State& state) {
  static sv::ScanJob job;
  static int loaded = load(job);
  if (loaded != 0) state.SkipWithError("the data set did not load");
  std::vector<uint8_t> window(static_cast<size_t>(state.range(0)));
  std::mt19937 random(7);
  for (uint8_t& b : window) b = static_cast<uint8_t>(random());
  for (auto _ : state) {
    uint16_t id = 0;
    benchmark::DoNotOptimize(
        sv::signatureScan(job.fileSignatures, window.data(), window.size(), &id, 1, nullptr, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SignatureScan)->Arg(2048)->Arg(16376);

uint16_t word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// 4 KB from the entry point: an EXE header's CS:IP, a leading jump's target, else the start.
std::vector<uint8_t> entryWindow(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(32, 0);
  in.read(reinterpret_cast<char*>(head.data()), 32);
  long entry = 0;
  if (head[0] == 'M' && head[1] == 'Z') {
    entry =
        word(&head[8]) * 16L + static_cast<int16_t>(word(&head[0x16])) * 16L + word(&head[0x14]);
  } else if (head[0] == 0xE9) {
    entry = static_cast<uint16_t>(word(&head[1]) + 3);
  }
  std::vector<uint8_t> window(4096);
  in.clear();
  in.seekg(entry < 0 ? 0 : entry);
  in.read(reinterpret_cast<char*>(window.data()), 4096);
  window.resize(static_cast<size_t>(in.gcount()));
  return window;
}

void BM_SignatureScanCorpus(benchmark::State& state) {
  static sv::ScanJob job;
  static int loaded = load(job);
  if (loaded != 0) state.SkipWithError("the data set did not load");
  const char* corpus = std::getenv("VELTRA_BENCH_CORPUS");
  if (corpus == nullptr) {
    state.SkipWithError("VELTRA_BENCH_CORPUS is not set");
    return;
  }
  static std::vector<std::vector<uint8_t>> windows;
  size_t bytes = 0;
  if (windows.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".COM" && ext != ".EXE")) continue;
      windows.push_back(entryWindow(entry.path()));
      if (windows.size() == 4000) break;
    }
  }
  for (const auto& w : windows) bytes += w.size();
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& w : windows) {
      uint16_t id = 0;
      found += sv::signatureScan(job.fileSignatures, w.data(), w.size(), &id, 1, nullptr, 0);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = found;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SignatureScanCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
