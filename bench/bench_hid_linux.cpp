// What polling costs with the real Linux backend: the program scans every
// 100 ms for as long as no device is attached. The backend lists the hidraw
// nodes again only when its hot-plug monitor has seen one appear or go, and
// every 10 s regardless; one full enumeration's cost, and the share of one
// core that the 10 Hz scan takes next to the bare 100 ms wake-up, are the
// figures that matter. Run on the machine in question, with whatever HID
// devices it has (none is the case the program idles in).
//
//   korrin_bench_hid_linux                          every figure
//   korrin_bench_hid_linux --benchmark_filter=Idle  the 10 Hz scan next to the bare wake-up
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/hid/linux_backend.h"

namespace {

using korrin::hid::MakeLinuxBackend;

// The scheduler's own account of the process's run time, in nanoseconds,
// all threads together; getrusage would sample it at the tick instead.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A full enumeration: without a monitor listening (no removal callback),
// every call lists the nodes.
void BM_Enumerate(benchmark::State& state) {
  auto backend = MakeLinuxBackend();
  std::size_t interfaces = 0;
  for (auto _ : state) {
    auto records = backend->Enumerate();
    interfaces = records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["interfaces"] = static_cast<double>(interfaces);
}
BENCHMARK(BM_Enumerate);

// The program's idle state: a scan every 100 ms for 10 s, with the removal
// monitor listening as it does in the program. Returns the CPU time of the
// whole process over the wall time, as a share of one core. The window's
// first scan finds no list yet and enumerates in full, which is the steady
// rate of the safety net (one full enumeration per 10 s). The reference is
// the same loop waking up without scanning.
double IdleShare(bool scan) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  constexpr int kTicks = 100;
  auto backend = MakeLinuxBackend();
  backend->SetRemovalCallback([](const std::string&) {});
  const double cpuStart = ProcessCpuSeconds();
  const auto wallStart = Clock::now();
  auto next = wallStart;
  for (int tick = 0; tick < kTicks; ++tick) {
    if (scan) benchmark::DoNotOptimize(backend->Enumerate());
    next += kPeriod;
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  const double share = (ProcessCpuSeconds() - cpuStart) / wall;
  backend->SetRemovalCallback(nullptr);
  return share;
}

void BM_PollEvery100msFor10s(benchmark::State& state) {
  double share = 0;
  for (auto _ : state) share = IdleShare(true);
  state.counters["cpu_share_of_one_core_percent"] = share * 100;
}
void BM_ReferenceWakeEvery100msFor10s(benchmark::State& state) {
  double share = 0;
  for (auto _ : state) share = IdleShare(false);
  state.counters["cpu_share_of_one_core_percent"] = share * 100;
}
BENCHMARK(BM_PollEvery100msFor10s)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceWakeEvery100msFor10s)->Iterations(1)->Unit(benchmark::kMillisecond);

// The goal's figure: the scan and the bare wake-up in one loop, taking turns
// tick by tick, so that whatever else the machine does falls on both alike
// (10 s figures taken one after the other differed by 2x in either direction
// on a shared machine). Each 100 ms interval's CPU time, the wake-up that
// ends it included, goes to the scan when the interval began with one and to
// the bare wake-up otherwise. The backend has made its first list before
// the loop, as the program has after its first scan; over the 20 s the
// safety net lists the nodes once more, on a scan tick, which is the
// program's own rate (one full enumeration in 100 scans). Goal: the scan
// within 1.2 times the bare wake-up.
void BM_IdleScanNextToBareWakeUp(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  constexpr int kTicks = 200;
  auto backend = MakeLinuxBackend();
  backend->SetRemovalCallback([](const std::string&) {});
  double cpu[2] = {0, 0}, wall[2] = {0, 0};  // [0] bare, [1] scan
  std::vector<double> intervals[2];           // each interval's CPU seconds
  benchmark::DoNotOptimize(backend->Enumerate());
  for (auto _ : state) {
    auto next = Clock::now();
    auto wallMark = next;
    double cpuMark = ProcessCpuSeconds();
    for (int tick = 0; tick < kTicks; ++tick) {
      const bool scan = tick % 2 == 0;
      if (scan) benchmark::DoNotOptimize(backend->Enumerate());
      next += kPeriod;
      std::this_thread::sleep_until(next);
      const double cpuNow = ProcessCpuSeconds();
      const auto wallNow = Clock::now();
      cpu[scan] += cpuNow - cpuMark;
      intervals[scan].push_back(cpuNow - cpuMark);
      wall[scan] += std::chrono::duration<double>(wallNow - wallMark).count();
      cpuMark = cpuNow;
      wallMark = wallNow;
    }
  }
  backend->SetRemovalCallback(nullptr);
  const double scan = wall[1] > 0 ? cpu[1] / wall[1] : 0, bare = wall[0] > 0 ? cpu[0] / wall[0] : 0;
  state.counters["scan_percent_of_one_core"] = scan * 100;
  state.counters["bare_wake_percent_of_one_core"] = bare * 100;
  state.counters["ratio_goal_1_2"] = bare > 0 ? scan / bare : 0;
  // A single interval that another process's burst lengthened can swing the
  // sums; the medians say what a typical tick costs either way.
  const double scanMedian = Median(intervals[1]), bareMedian = Median(intervals[0]);
  state.counters["scan_median_tick_us"] = scanMedian * 1e6;
  state.counters["bare_median_tick_us"] = bareMedian * 1e6;
  state.counters["median_ratio"] = bareMedian > 0 ? scanMedian / bareMedian : 0;
}
BENCHMARK(BM_IdleScanNextToBareWakeUp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
