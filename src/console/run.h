// korrin-hid-console's run, the same on every system: the command line, the
// one line at start, the dialog on the headless window layer with its log on
// standard output (or the --json events there and the log on standard
// error), the progress line on a terminal, --list, and the exit status. What
// differs between the systems is behind ConsoleSystem: how the operator
// asks the run to end, the event loop, the HID backend and what it says of
// ports and holders, and the terminal.
//
// Error convention: RunConsole returns the process's exit status (--help
// says which); a ConsoleSystem member that fails says why on standard error
// itself. Threads: the main thread only; stop requests reach the run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal_line.h"
#include "platform/hid/hid.h"

namespace korrin::console {

class ConsoleSystem {
 public:
  virtual ~ConsoleSystem() = default;

  // The usage's paragraphs on ending the run and on a device that cannot be
  // opened, each ending in a blank line.
  virtual const char* UsageNotes() const = 0;

  // Every present interface of `vendor`, and the port of one node.
  virtual std::vector<hid::PresentInterface> ListPresent(std::uint16_t vendor) = 0;
  virtual std::string PhysicalPort(const std::string& node) = 0;

  // Before the dialog: stop requests, the event loop, and the HID backend
  // bound to `port` when one is given. False (exit status 1) after saying why.
  virtual bool Start(const std::optional<std::string>& port) = 0;
  // While the main dialog runs, `stop` is called on the main thread, between
  // two messages, when the operator asks the run to end. False (exit status
  // 1) after saying why, when that cannot be watched.
  virtual bool WatchStop(std::function<void()> stop) = 0;
  virtual void UnwatchStop() = 0;

  // Standard error when it is a terminal the progress line can be redrawn
  // on, else null; and its width in columns (0: unknown).
  virtual std::FILE* ProgressTerminal() = 0;
  virtual std::size_t TerminalColumns() = 0;
  virtual TerminalLine::Clearing TerminalClearing() const { return TerminalLine::Clearing::kEscape; }
};

// Parses the arguments (UTF-8) and runs; the exit status.
int RunConsole(int argc, char** argv, ConsoleSystem& system);

}  // namespace korrin::console
