// The seven decryptor walkers per program file of the benchmark corpus
// (VELTRA_BENCH_CORPUS, default build/bench/corpus, made by scripts/bench):
// the five EXE-side walkers over the code at the file's start or entry
// point (an EXE's header entry, a COM's first near jump), each on its own
// copy as the scan gives it, and for a COM file of at most 65534 bytes the
// two COM-side walkers over its head copy with the whole file behind it.
// Items per second = files per second; the counters give the files and
// how many each walker recognised (none is expected: the corpus holds no
// decryptor of these engines).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "scan/signatures/walkers.h"

namespace {

constexpr size_t kCodeSize = 6144;
constexpr size_t kHeadCopySize = 2048;
constexpr size_t kMaxComFile = 65534;

struct Program {
  std::vector<uint8_t> code;  // what the EXE-side walkers get
  std::vector<uint8_t> file;  // a COM file whole, for the COM-side walkers; else empty
};

std::vector<uint8_t> code_at(const std::vector<uint8_t>& file, size_t at) {
  if (at >= file.size()) return {};
  const size_t end = std::min(file.size(), at + kCodeSize);
  return {file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(end)};
}

Program program(const std::vector<uint8_t>& file) {
  Program p;
  const bool exe = file.size() >= 2 &&
                   ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
  if (exe) {
    if (file.size() < 0x18) return p;
    p.code = code_at(
        file, host::le16(&file[8]) * 16u + host::le16(&file[0x14]) + host::le16(&file[0x16]) * 16u);
    return p;
  }
  if (file.size() <= kMaxComFile) p.file = file;
  p.code = code_at(file, 0);
  for (size_t i = 0; i < 3 && i + 3 <= file.size(); ++i) {
    if (file[i] != 0xE9) continue;
    p.code = code_at(file, (host::le16(&file[i + 1]) + 3u + i) & 0xFFFF);
    break;
  }
  return p;
}

const std::vector<Program>* corpus_programs() {
  static std::vector<Program> programs;
  if (!programs.empty()) return &programs;
  const char* given = std::getenv("VELTRA_BENCH_CORPUS");
  const std::string dir = given != nullptr ? given : "build/bench/corpus";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".COM" && ext != ".EXE")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
    programs.push_back(program(file));
  }
  return programs.empty() ? nullptr : &programs;
}

void BM_WalkersPerProgram(benchmark::State& state) {
  const std::vector<Program>* programs = corpus_programs();
  if (programs == nullptr) {
    state.SkipWithError("no corpus: set VELTRA_BENCH_CORPUS or run scripts/bench");
    return;
  }
  std::vector<uint8_t> work(kCodeSize);
  long recognised[7] = {};
  for (auto _ : state) {
    std::fill(std::begin(recognised), std::end(recognised), 0);
    for (const Program& p : *programs) {
      for (const scan::ExeWalker& walker : scan::kExeWalkers) {
        std::copy(p.code.begin(), p.code.end(), work.begin());
        recognised[walker.index] +=
            scan::exe_walk_recognised(walker.walk(work.data(), p.code.size()));
      }
      if (p.file.empty()) continue;
      const size_t length = std::min(p.file.size(), kHeadCopySize);
      scan::WalkerContext context;
      context.file = host::memoryBytes(p.file.data(), p.file.size());
      context.work = work.data();
      context.length = static_cast<uint16_t>(length);
      context.file_size = static_cast<uint16_t>(p.file.size());
      for (const scan::ComWalker& walker : scan::kComWalkers) {
        std::copy_n(p.file.begin(), length, work.begin());
        recognised[5 + walker.index] += scan::com_walk_recognised(walker.walk(context));
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * programs->size()));
  state.counters["files"] = static_cast<double>(programs->size());
  long total = 0;
  for (const scan::ExeWalker& walker : scan::kExeWalkers) {
    state.counters[walker.name] = static_cast<double>(recognised[walker.index]);
    total += recognised[walker.index];
  }
  for (const scan::ComWalker& walker : scan::kComWalkers) {
    state.counters[walker.name] = static_cast<double>(recognised[5 + walker.index]);
    total += recognised[5 + walker.index];
  }
  state.counters["recognised"] = static_cast<double>(total);
}
BENCHMARK(BM_WalkersPerProgram)->Unit(benchmark::kMillisecond);

}  // namespace
