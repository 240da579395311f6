// scan_buffer throughput: bytes per second over 1 MB of random bytes with
// the program's real maxima (a full 10,000-byte ext_buffer, about 250
// signatures; a full 64,000-byte built-in pool, about 1,500) and with 1,000
// and 10,000 entries beyond them.  Patterns are random: a first literal of
// 8 to 16 bytes, then half of them a gap of up to 20 and a second literal.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "scan/signatures/ext_file.h"
#include "scan/signatures/matcher.h"

namespace {

constexpr uint32_t kFlags = scan::sigflag::kCom | scan::sigflag::kExe | 0x0FC0 |
                            scan::sigflag::kWholeBuffer;

struct Set {
  std::deque<std::vector<uint8_t>> patterns;
  std::vector<scan::virus_sig> list;
};

std::vector<uint8_t> random_pattern(std::mt19937& random) {
  std::vector<uint8_t> p = {0, 1};
  auto literal = [&](int n) {
    p.push_back(static_cast<uint8_t>(n));
    for (int i = 0; i < n; ++i) p.push_back(static_cast<uint8_t>(random()));
  };
  literal(8 + static_cast<int>(random() % 9));
  if (random() % 2) {
    p.push_back(static_cast<uint8_t>(scan::kGapBase + 1 + random() % 20));
    literal(4 + static_cast<int>(random() % 5));
    p[1] = 3;
  }
  p[0] = static_cast<uint8_t>(p.size());
  return p;
}

// count entries, or as many as fit a pool of pool_size bytes with 12-byte names.
Set random_set(size_t count, size_t pool_size) {
  std::mt19937 random(1);
  Set set;
  size_t used = 0;
  while (set.list.size() < count) {
    std::vector<uint8_t> p = random_pattern(random);
    used += p.size() + 12;
    if (used > pool_size) break;
    set.patterns.push_back(std::move(p));
    set.list.push_back({kFlags, set.patterns.back().data() + 1, "Bench [B]"});
  }
  set.list.push_back({});
  return set;
}

// External signatures compiled into a 10,000-byte buffer until it is full.
Set ext_set(scan::ExtBuffer& ext) {
  std::mt19937 random(2);
  ext.bytes.reset(new uint8_t[scan::kExtBufferSize]);
  scan::ExtWriter out{ext.bytes.get(), scan::kExtBufferSize - 1};
  Set set;
  for (;;) {
    std::vector<uint8_t> p = random_pattern(random);
    char hex[4];
    std::string line = "\"";
    auto bytes = [&](size_t from, size_t n) {
      for (size_t i = from; i < from + n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", i == 3 && p[i] == 0 ? 1 : p[i]);
        line += hex;
      }
    };
    bytes(3, p[2]);
    if (p[1] == 3) {
      const size_t g = 3u + p[2];
      line += " *(" + std::to_string(p[g] - scan::kGapBase) + ") ";
      bytes(g + 2, p[g + 1]);
    }
    line += "\" Bench [B]";
    const size_t at = out.used;
    scan::ExtLineResult r = scan::compile_ext_line(reinterpret_cast<const uint8_t*>(line.data()),
                                                   line.size(), out);
    if (r.error != scan::ExtError::kNone) break;
    set.list.push_back({kFlags, ext.bytes.get() + at + 1, "Bench [B]"});
  }
  set.list.push_back({});
  return set;
}

void scan_with(benchmark::State& state, Set& set) {
  if (scan::build_sig_index(set.list.data(), scan::kFileSelectMask, 0, scan::kFileClassValues,
                            scan::kFileClassCount) != 0) {
    state.SkipWithError("index");
    return;
  }
  std::mt19937 random(3);
  std::vector<uint8_t> buffer(1 << 20);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
  scan::active_kind_mask = scan::sigflag::kCom;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::scan_buffer(buffer.data(), buffer.size(), 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  state.counters["signatures"] = static_cast<double>(set.list.size() - 1);
}

void BM_ScanExtBufferFull(benchmark::State& state) {
  scan::ExtBuffer ext;
  Set set = ext_set(ext);
  scan_with(state, set);
}
BENCHMARK(BM_ScanExtBufferFull)->Unit(benchmark::kMillisecond);

void BM_ScanBuiltinPoolFull(benchmark::State& state) {
  Set set = random_set(100000, scan::kPoolSize);
  scan_with(state, set);
}
BENCHMARK(BM_ScanBuiltinPoolFull)->Unit(benchmark::kMillisecond);

void BM_ScanEntries(benchmark::State& state) {
  Set set = random_set(static_cast<size_t>(state.range(0)), SIZE_MAX);
  scan_with(state, set);
}
BENCHMARK(BM_ScanEntries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
