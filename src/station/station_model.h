// What the station shows: one line per port made from its console's JSON
// events, and the totals. A function of the events and the times it is
// handed, so that recorded runs replay into it without a device, a console
// or a clock.
//
// Error convention: a line that is not a JSON event is ignored (a console's
// output is its own to change; the station shows what it understands).
// Threads: one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/progress.h"

namespace korrin::station {

using Clock = std::chrono::steady_clock;

struct Totals {
  unsigned programmed = 0;    // verdict "CRC check OK"
  unsigned failed = 0;        // any other end of a started transfer
  unsigned consoleEnds = 0;   // consoles that ended without being asked to
};

class StationModel {
 public:
  // `since` names the start for the totals line, as the operator reads it.
  StationModel(Clock::time_point started, std::string since);

  // A port gets a line from the moment its console is started.
  void AddPort(const std::string& port);
  // One line of the port's console's standard output. True when it is a
  // JSON event of a port the station runs (what a record keeps).
  bool ConsoleLine(const std::string& port, const std::string& line, Clock::time_point now);
  // The port's console ended without being asked to, with `why` (its exit
  // status); it is counted, and a transfer it was running has failed.
  void ConsoleEndedUnexpectedly(const std::string& port, const std::string& why);
  // The station is ending: a transfer still running has not been finished.
  void Stopping(const std::string& port);

  // The ports in the order of their names, as their lines stand.
  const std::vector<std::string>& Ports() const { return order_; }
  // "PORT  TEXT", the ports in the order of their names, padded to one column.
  std::vector<std::string> PortLines(Clock::time_point now) const;
  // The port's text without the figures that change during a transfer:
  // a plain log prints a port's line again only when this changes.
  std::string Phase(const std::string& port) const;
  std::string TotalsLine(Clock::time_point now) const;
  const Totals& totals() const { return totals_; }
  bool AnyFailed() const { return totals_.failed > 0; }

 private:
  enum class State { kWaiting, kAttached, kProgramming, kGood, kFailed, kRemoved, kConsoleEnded, kStopped };
  struct Port {
    State state = State::kWaiting;
    bool inTransfer = false;
    console::TransferProgress progress;
    std::string text;     // the verdict, reason or note of the state
    std::string outcome;  // the last update's end, shown with "removed"
  };
  void Fail(Port& port, std::string reason);
  std::string Text(const Port& port, Clock::time_point now, bool figures) const;

  Clock::time_point started_;
  std::string since_;
  std::vector<std::string> order_;
  std::map<std::string, Port> ports_;
  Totals totals_;
};

}  // namespace korrin::station
