// Per-file cost of the scan window on a warm cache: loadScanWindow over
// real temporary files, as the per-file work calls it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/engine/window.h"
#include "host/host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes through at(), so a byte placed past the end of the buffer throws std::out_of_range
// instead of writing out of bounds.
void put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b.at(at++) = v;
}

// The rest of the image is 0x90 filler. The near jump's displacement counts from the end of its
// 3-byte instruction, so a target of 29500 gives a displacement of 29497, stored low byte first.
Bytes comJumpingTo(size_t size, size_t target) {
  Bytes b(size, 0x90);
  const auto disp = static_cast<uint16_t>(target - 3);
  put(b, 0, {0xE9, static_cast<uint8_t>(disp), static_cast<uint8_t>(disp >> 8)});
  return b;
}

// The header is 2 paragraphs (32 bytes) with CS 0, so CS:IP points to file offset 32 + ip; for
// example, an ip of 20000 gives offset 20032.
Bytes exe(size_t size, uint16_t ip) {
  Bytes b(size, 0x90);
  put(b, 0, {'M', 'Z'});
  put(b, 8, {2, 0});  // header paragraphs
  put(b, 0x14, {static_cast<uint8_t>(ip), static_cast<uint8_t>(ip >> 8)});
  put(b, 0x16, {0, 0});
  return b;
}

// A file in the temporary directory, removed at the end.
struct TempFile {
  // The file's path on the host; the destructor deletes it by this path.
  std::string hostPath;
  // The DOS path and size, as loadScanWindow takes them.
  sv::FileRecord record;
  TempFile(const std::string& name, const Bytes& bytes) {
    const char* dir = std::getenv("TMPDIR");
    hostPath = std::string(dir ? dir : "/tmp") + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the record is filled in.
    std::ofstream(hostPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    host::dosPathOf(hostPath.c_str(), record.path, sizeof record.path);
    // The size is cut to 32 bits, which is enough for the sizes these benchmarks use.
    record.size = static_cast<uint32_t>(bytes.size());
  }
  ~TempFile() { std::remove(hostPath.c_str()); }
};

// The file is written once, outside the timed loop, so only the loader's work is measured and the
// cache is warm after the first pass.
void run(benchmark::State& state, const char* name, const Bytes& bytes, uint32_t options) {
  TempFile file(name, bytes);
  auto job = std::make_unique<sv::ScanJob>();
  job->optionFlags = options;
  // The buffer gets sv::kGuardBytes beyond the work size, the same layout the job's own work
  // buffer is given.
  std::vector<uint8_t> buffer(job->workBufferSize + sv::kGuardBytes);
  job->workBuffer = buffer.data();
  for (auto _ : state) {
    // The size is reset on each pass because the call takes it by pointer.
    int size = job->workBufferSize;
    const int result = sv::loadScanWindow(*job, file.record, buffer.data(), &size);
    // The benchmark is skipped when no window is loaded, so a broken loader cannot look fast.
    if (result <= 0) state.SkipWithError("window not loaded");
    benchmark::DoNotOptimize(result);
  }
}

void BM_ComNoJump(benchmark::State& s) {
  run(s, "bench_plain.com", Bytes(6000, 0x90), 0);
}
void BM_ComJumpToEnd(benchmark::State& s) {
  run(s, "bench_tail.com", comJumpingTo(30000, 29500), 0);
}
void BM_Exe(benchmark::State& s) {
  run(s, "bench.exe", exe(60000, 20000), 0);
}
// The same EXE as BM_Exe, with the kOptCv option set on the job.
void BM_ExeWithValidation(benchmark::State& s) {
  run(s, "bench_cv.exe", exe(60000, 20000), sv::kOptCv);
}
// The loader alone, without the host layer: the same EXE image in memory.
void BM_ExeInMemory(benchmark::State& state) {
  Bytes image = exe(60000, 20000);
  auto job = std::make_unique<sv::ScanJob>();
  std::vector<uint8_t> buffer(job->workBufferSize + sv::kGuardBytes);
  job->workBuffer = buffer.data();
  // The source reads the image in memory, so no file is opened.
  const sv::WindowSource source(host::memoryBytes(image.data(), image.size()));
  for (auto _ : state) {
    int size = job->workBufferSize;
    benchmark::DoNotOptimize(
        sv::loadScanWindowFrom(*job, source, "C:\\B.EXE", 60000, buffer.data(), &size));
  }
}

BENCHMARK(BM_ComNoJump);
BENCHMARK(BM_ComJumpToEnd);
BENCHMARK(BM_Exe);
BENCHMARK(BM_ExeWithValidation);
BENCHMARK(BM_ExeInMemory);

}  // namespace
