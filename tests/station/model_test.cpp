// The station's screen and totals, from consoles' events replayed as they
// were recorded: a clean update, a negative verdict, a removal in the middle
// of a transfer, and a console that dies in the middle of one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "station/station_model.h"

namespace korrin::station {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kT0 = Clock::time_point{} + 5000s;
constexpr const char* kPort = "usb-station.1-1";

std::vector<std::string> Recorded(const std::string& name) {
  std::ifstream in(std::string(KORRIN_STATION_EVENTS) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ReplayCase {
  const char* name;
  friend void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }
  const char* events;
  std::optional<const char*> consoleDies;  // the exit status it ended with, after its events
  std::string line;                        // the port's line at the end
  Totals totals;
};

class ReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayTest, EndsWithItsLineAndTotals) {
  const ReplayCase& c = GetParam();
  StationModel model(kT0, "2026-12-12 21:00:00");
  model.AddPort(kPort);
  auto now = kT0;
  for (const auto& line : Recorded(c.events)) model.ConsoleLine(kPort, line, now += 100ms);
  if (c.consoleDies) model.ConsoleEndedUnexpectedly(kPort, *c.consoleDies);
  EXPECT_EQ(model.PortLines(now), std::vector<std::string>{std::string(kPort) + "  " + c.line});
  EXPECT_EQ(model.totals().programmed, c.totals.programmed);
  EXPECT_EQ(model.totals().failed, c.totals.failed);
  EXPECT_EQ(model.totals().consoleEnds, c.totals.consoleEnds);
  EXPECT_EQ(model.AnyFailed(), c.totals.failed > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, ReplayTest,
    ::testing::Values(
        ReplayCase{"clean_update", "clean.jsonl", std::nullopt, "removed; last: CRC check OK, firmware 1.2", {1, 0, 0}},
        ReplayCase{"negative_verdict", "crc_failed.jsonl", std::nullopt, "removed; last: failed: CRC check failed",
                   {0, 1, 0}},
        ReplayCase{"removed_mid_transfer", "unplugged.jsonl", std::nullopt,
                   "removed; last: failed: Update firmware failed", {0, 1, 0}},
        ReplayCase{"console_dies_mid_transfer", "console_dies.jsonl", "killed by signal 9 (Killed)",
                   "console ended unexpectedly (killed by signal 9 (Killed)), started again", {0, 1, 1}},
        // Between two devices a console's end fails no update.
        ReplayCase{"console_dies_after_an_update", "clean.jsonl", "status 3",
                   "console ended unexpectedly (status 3), started again", {1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StationModelTest, LinesFollowAnUpdateThroughItsPhases) {
  StationModel model(kT0, "2026-12-12 21:00:00");
  model.AddPort("usb-station.2-1");
  model.AddPort(kPort);
  const auto events = Recorded("clean.jsonl");
  ASSERT_EQ(events.size(), 9u);
  // What the operator reads after each event, and what a plain log prints.
  const std::vector<std::string> seen{
      "attached /dev/hidraw0",
      "attached /dev/hidraw0, firmware 1.0",
      "programming [....................]   0%  0/249 blocks  0 B/s  --:-- left",
      "programming [....................]   0%  0/249 blocks  0 B/s  --:-- left",
      // 120 blocks of 4032 bytes 2 s after transfer_started: 129 more take 2.15 s.
      "programming [########............]  43%  120/249 blocks  241.9 kB/s  0:03 left",
      "programming [####################] 100%  249/249 blocks  333.3 kB/s  0:00 left",
      "CRC check OK",
      "CRC check OK, firmware 1.2",
      "removed; last: CRC check OK, firmware 1.2",
  };
  const std::vector<std::string> phases{"attached /dev/hidraw0", "attached /dev/hidraw0, firmware 1.0",
                                        "programming", "programming", "programming", "programming",
                                        "CRC check OK", "CRC check OK, firmware 1.2",
                                        "removed; last: CRC check OK, firmware 1.2"};
  auto now = kT0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The transfer starts with event 2; a second passes before each next one.
    if (i > 2) now += 1s;
    EXPECT_TRUE(model.ConsoleLine(kPort, events[i], now)) << "an event, for the record";
    const auto lines = model.PortLines(now);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "usb-station.1-1  " + seen[i]) << "after event " << i;
    EXPECT_EQ(lines[1], "usb-station.2-1  waiting") << "a port with no device yet, below, though it came first";
    EXPECT_EQ(model.Phase(kPort), phases[i]);
  }
  // A line that is no event changes nothing.
  EXPECT_FALSE(model.ConsoleLine(kPort, "not json", now));
  EXPECT_FALSE(model.ConsoleLine(kPort, "[1,2]", now));
  EXPECT_EQ(model.Phase(kPort), phases.back());
}

TEST(StationModelTest, TotalsLineCountsPerHourOnlyAfterAMinute) {
  StationModel model(kT0, "2026-12-12 21:00:00");
  for (const char* port : {"a", "b", "c"}) {
    model.AddPort(port);
    for (const auto& line : Recorded("clean.jsonl")) model.ConsoleLine(port, line, kT0);
  }
  model.AddPort("d");
  for (const auto& line : Recorded("crc_failed.jsonl")) model.ConsoleLine("d", line, kT0);
  model.ConsoleEndedUnexpectedly("d", "status 1");
  EXPECT_EQ(model.TotalsLine(kT0 + 59s), "programmed 3  failed 1  since 2026-12-12 21:00:00 (0:00:59)  -- per hour"
                                         "  consoles ended unexpectedly 1");
  EXPECT_EQ(model.TotalsLine(kT0 + 1h + 30min + 5s),
            "programmed 3  failed 1  since 2026-12-12 21:00:00 (1:30:05)  2 per hour  consoles ended unexpectedly 1");
  // Events of a port that has no console are no port's.
  EXPECT_FALSE(model.ConsoleLine("e", Recorded("clean.jsonl")[6], kT0));
  EXPECT_EQ(model.totals().programmed, 3u);
}

TEST(StationModelTest, StopDuringATransferFailsIt) {
  StationModel model(kT0, "since");
  model.AddPort(kPort);
  model.AddPort("idle");
  for (const auto& line : Recorded("console_dies.jsonl")) model.ConsoleLine(kPort, line, kT0);
  model.Stopping(kPort);
  model.Stopping("idle");
  EXPECT_EQ(model.totals().failed, 1u);
  EXPECT_EQ(model.PortLines(kT0),
            (std::vector<std::string>{"idle             stopped",
                                      "usb-station.1-1  stopped; last: failed: interrupted by the station's stop"}));
}

}  // namespace
}  // namespace korrin::station
