// Instructions per second of the emulator: a loop that runs the whole
// instruction budget (an idle loop of arithmetic that the loop heuristics
// do not cut short, because every pass changes the loop head), and the
// worst repeated-string case the element budget bounds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sv/emulator/emulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

int runImage(Bytes& image, uint32_t* executed) {
  uint8_t work[sv::kEmulatorWorkArea] = {};
  sv::EmulationRequest request;
  request.image = image.data();
  request.imageLength = image.size();
  request.initialIp = 0x100;
  request.workArea = work;
  const int stop = sv::emulate(request);
  *executed = sv::finalState(work).executed;
  return stop;
}

// head1: add ax,bx / xor dx,ax / inc bx / jmp tail ; head2: same / jmp head1 ;
// tail: jmp head2 -- two loop heads in turn, so the run uses the budget.
Bytes budgetLoop() {
  Bytes image = {0x01, 0xD8, 0x31, 0xC2, 0x43, 0xEB, 0x07,   // head1 (0..6)
                 0x01, 0xD8, 0x31, 0xC2, 0x43, 0xEB, 0xF2,   // head2 (7..13) -> head1
                 0xEB, 0xF7};                                // tail (14) -> head2
  image.resize(64, 0xF4);
  return image;
}

// The same shape with REPE CMPSB over the whole 16000-byte image.
Bytes stringLoop() {
  const Bytes head = {0xB9, 0xFF, 0xFF, 0xBE, 0x00, 0x01, 0xBF, 0x00, 0x01, 0xF3, 0xA6};
  Bytes image = head;
  image.insert(image.end(), {0xEB, 0x0D});  // jmp tail
  image.insert(image.end(), head.begin(), head.end());
  image.insert(image.end(), {0xEB, 0xE6});  // jmp head1
  image.insert(image.end(), {0xEB, 0xF1});  // tail: jmp head2
  image.resize(16000, 0xF4);
  return image;
}

void BM_WholeBudget(benchmark::State& state) {
  Bytes image = budgetLoop();
  uint32_t executed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runImage(image, &executed));
  }
  state.counters["instructions"] = executed;
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(executed) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeBudget)->Unit(benchmark::kMicrosecond);

void BM_RepeatedCompareWorstCase(benchmark::State& state) {
  Bytes image = stringLoop();
  uint32_t executed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runImage(image, &executed));
  }
  state.counters["instructions"] = executed;
}
BENCHMARK(BM_RepeatedCompareWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
