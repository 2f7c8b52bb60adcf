// What the console's progress report costs a transfer: the largest image
// (1041 blocks) programmed end to end through the real handlers on the
// simulated bus, without the report and with it (a terminal line and the
// JSON events, both written out), the two alternating in one run so that
// both see the same machine. The goal is printed with the figures: the
// update with the report within 1% of the time without it.
#include <QJsonDocument>
#include <cstdio>

#include "console/progress_report.h"
#include "program_harness.h"

namespace {

using namespace korrin::bench;

// One update of the largest image on the simulated bus, wall seconds.
double OneUpdate(Program& program, korrin::hid::sim::SimBus& bus, bool& ok) {
  const auto start = Steady::now();
  auto device = QuietDevice();
  bus.Plug(device);
  const std::size_t from = program.LogSize();
  program.Tick();
  ok &= program.WaitForUpdateEnd(from);
  ok &= program.LoggedSince(from, "Current Firmware Version: 1.10");
  bus.Unplug(device);
  ok &= program.WaitForRemoval();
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
  double without = 0, with = 0;
  bool ok = true;
  {
    Program program(path);
    korrin::console::ProgressReport::Options options;
    options.port = "usb-0000:00:14.0-2.1";
    options.blocks = 1041;
    options.payloadBytes = 4197311;
    options.terminal = terminal;
    options.columns = [] { return std::size_t{120}; };
    options.json = [&](const QJsonObject& event) {
      const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
      std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), events);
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
        const double seconds = OneUpdate(program, *bus, ok);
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
  state.counters["events_per_update"] = static_cast<double>(eventsWritten) / n;
  state.SetLabel(std::string(ok ? "" : "FAILED ") + "goal: with within 1% of without");
}
BENCHMARK(BM_LargestImageWithAndWithoutProgress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return korrin::bench::RunBenchmarks(argc, argv); }
