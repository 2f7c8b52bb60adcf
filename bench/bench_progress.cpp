// What the console's progress report costs a transfer: the largest image
// (1041 blocks) programmed end to end through the real handlers on the
// simulated bus, without the report and with it (a terminal line and the
// JSON events, both written out), the two alternating in one run so that
// both see the same machine. The goal is printed with the figures: the
// update with the report within 1% of the time without it.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"

#include "console/progress_report.h"
#include "program_harness.h"

namespace {

using namespace korrin::bench;

// One update of the largest image on the simulated bus: wall seconds, and
// the process's CPU seconds in `cpu`.
double OneUpdate(Program& program, korrin::hid::sim::SimBus& bus, bool& ok, double& cpu) {
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Steady::now();
  auto device = QuietDevice();
  bus.Plug(device);
  const std::size_t from = program.LogSize();
  program.Tick();
  ok &= program.WaitForUpdateEnd(from);
  ok &= program.LoggedSince(from, "Current Firmware Version: 1.10");
  bus.Unplug(device);
  ok &= program.WaitForRemoval();
  cpu += ProcessCpuSeconds() - cpuStart;
  return std::chrono::duration<double>(Steady::now() - start).count();
}

void BM_LargestImageWithAndWithoutProgress(benchmark::State& state) {
  // The real clock: the report's pacing is by it, as in the console.
  const std::string path = WriteImage("largest.bin", LargestImage());
  auto bus = korrin::hid::sim::SimBus::Create();
  korrin::hid::InstallSystem(bus);
  std::FILE* terminal = std::fopen("/dev/null", "w");
  std::FILE* events = std::fopen("/dev/null", "w");
  std::size_t eventsWritten = 0;
  double without = 0, with = 0, cpuWithout = 0, cpuWith = 0;
  bool ok = true;
  {
    Program program(path);
    korrin::console::ProgressReport::Options options;
    options.port = "usb-0000:00:14.0-2.1";
    options.blocks = 1041;
    options.payloadBytes = 4197311;
    options.terminal = terminal;
    options.columns = [] { return std::size_t{120}; };
    options.json = [&](const korrin::console::JsonObject& event) {
      const std::string text = event.Text();
      std::fwrite(text.data(), 1, text.size(), events);
      std::fputc('\n', events);
      ++eventsWritten;
    };
    korrin::console::ProgressReport report(std::move(options));
    bool reporting = false;
    korrin::window::SetMessageSpy([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
      if (reporting) report.Message(message, wParam, lParam);
    });
    int round = 0;
    for (auto _ : state) {
      // Alternating which goes first, so neither always runs on a warmer machine.
      for (int k = 0; k < 2; ++k) {
        reporting = (round + k) % 2 == 1;
        const double seconds = OneUpdate(program, *bus, ok, reporting ? cpuWith : cpuWithout);
        (reporting ? with : without) += seconds;
        if (reporting) report.LogLine();
      }
      ++round;
    }
    korrin::window::SetMessageSpy(nullptr);
  }
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
  std::fclose(terminal);
  std::fclose(events);
  const double n = static_cast<double>(state.iterations());
  state.counters["without_ms"] = 1000 * without / n;
  state.counters["with_ms"] = 1000 * with / n;
  state.counters["cost_percent"] = 100 * (with - without) / without;
  // The wall time waits on the worker and the window's queue, which other
  // processes on the machine move by more than the report costs; the CPU
  // time is the work itself.
  state.counters["cpu_without_ms"] = 1000 * cpuWithout / n;
  state.counters["cpu_with_ms"] = 1000 * cpuWith / n;
  state.counters["cpu_cost_percent"] = 100 * (cpuWith - cpuWithout) / cpuWithout;
  state.counters["events_per_update"] = static_cast<double>(eventsWritten) / n;
  state.SetLabel(std::string(ok ? "" : "FAILED ") + "goal: with within 1% of without");
}
BENCHMARK(BM_LargestImageWithAndWithoutProgress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

// The report's own work for one update of the largest image, apart from
// everything else: the start marker and the worker's 2,022 bar positions
// (each block's "before" when above 5, then its "after"), fed straight to
// it, drawing its line and writing its events to /dev/null as it would on
// a terminal and a pipe. On a full-speed bus the same positions are spread
// over 66.6 s, so the pacers let more through than here; the row then
// says what a whole update costs at most.
void BM_ReportAloneForOneUpdate(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<std::pair<WPARAM, LPARAM>> messages{{0, kTransferStarting}};
  for (std::uint32_t i = 0; i < 1041; ++i) {
    const auto progress = korrin::image::ProgressAt(i, 1041);
    if (progress.before) messages.emplace_back(*progress.before, kProgressWritten);
    messages.emplace_back(progress.after, kProgressWritten);
  }
  std::size_t written = 0;
  for (auto _ : state) {
    korrin::console::ProgressReport::Options options;
    options.port = "usb-0000:00:14.0-2.1";
    options.blocks = 1041;
    options.payloadBytes = 4197311;
    options.terminal = sink;
    options.columns = [] { return std::size_t{120}; };
    options.json = [&](const korrin::console::JsonObject& event) {
      const std::string text = event.Text();
      std::fwrite(text.data(), 1, text.size(), sink);
      ++written;
    };
    korrin::console::ProgressReport report(std::move(options));
    for (const auto& [wParam, lParam] : messages) report.Message(WM_UPDATE_PROGRESS, wParam, lParam);
    report.LogLine();
  }
  std::fclose(sink);
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["events"] = static_cast<double>(written) / static_cast<double>(state.iterations());
  state.SetLabel("against the update's CPU without it (the row above: cpu_without_ms)");
}
BENCHMARK(BM_ReportAloneForOneUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return korrin::bench::RunBenchmarks(argc, argv); }
