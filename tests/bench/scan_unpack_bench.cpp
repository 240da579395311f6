// Expansion throughput: bytes of expanded image per second for the real
// LZEXE and PKLITE samples of ../shared/oracles/packed (PKLITE: the plain
// ones, normal and large model), read from memory and from the file.  The
// sink only counts, so the figure is the expansion's own.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/unpack/unpack.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fs::path(VELTRA_SOURCE_DIR) / ".." / "shared" / "oracles" / "packed";

struct Sample {
  std::string path;
  std::vector<uint8_t> bytes;
};

// The compressed samples of one format: every LZEXE one, or the PKLITE
// ones whose names begin with t or h and carry no r (extra compression).
std::vector<Sample> samples(const char* format) {
  std::vector<Sample> out;
  if (!fs::exists(kSamples / format)) return out;
  for (const auto& entry : fs::directory_iterator(kSamples / format)) {
    const std::string name = entry.path().filename().string();
    const bool lzexe = std::string(format) == "lzexe";
    if (lzexe ? name.rfind("lzexe", 0) != 0
              : (name[0] != 't' && name[0] != 'h') || name.find('-') != std::string::npos ||
                    name.find('r') != std::string::npos) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({entry.path().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                                               std::istreambuf_iterator<char>())});
  }
  return out;
}

// Counts the image's bytes: the end of the last window.
scan::ExpandSink counting_sink(uint64_t* end) {
  scan::ExpandSink sink;
  sink.context = end;
  sink.window = [](void* c, uint64_t offset, const uint8_t*, size_t count) {
    *static_cast<uint64_t*>(c) = offset + count;
  };
  return sink;
}

using Expand = scan::Expansion (*)(const uint8_t*, size_t, const host::ByteSource&,
                                   const scan::ExpandSink&);

// range(0): 0 from memory, 1 from the open file.
void run(benchmark::State& state, const char* format, Expand expand) {
  const std::vector<Sample> files = samples(format);
  if (files.empty()) {
    state.SkipWithError("no samples in ../shared/oracles/packed");
    return;
  }
  const bool from_file = state.range(0) == 1;
  std::vector<host::FileHandle> handles;
  std::vector<host::ByteSource> sources;
  for (const Sample& s : files) {
    host::ByteSource source = host::memoryBytes(s.bytes.data(), s.bytes.size());
    if (from_file) {
      host::FileHandle h = -1;
      if (host::openFile(s.path.c_str(), host::Access::kRead, host::Share::kDenyNone,
                         host::Create::kOpenExisting, &h) != host::kOk) {
        state.SkipWithError("cannot open a sample");
        return;
      }
      handles.push_back(h);
      source = host::fileBytes(h, s.bytes.size());
    }
    sources.push_back(source);
  }
  uint64_t expanded = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < files.size(); ++i) {
      uint64_t end = 0;
      const std::vector<uint8_t>& bytes = files[i].bytes;
      benchmark::DoNotOptimize(expand(bytes.data(), std::min<size_t>(bytes.size(), 2048),
                                      sources[i], counting_sink(&end)));
      expanded += end;
    }
  }
  for (host::FileHandle h : handles) host::closeFile(h);
  state.SetBytesProcessed(static_cast<int64_t>(expanded));
}

void BM_Lzexe(benchmark::State& state) {
  run(state, "lzexe", scan::expand_lzexe);
}
void BM_Pklite(benchmark::State& state) {
  run(state, "pklite", scan::expand_pklite);
}

BENCHMARK(BM_Lzexe)->Arg(0)->Arg(1);
BENCHMARK(BM_Pklite)->Arg(0)->Arg(1);

}  // namespace
