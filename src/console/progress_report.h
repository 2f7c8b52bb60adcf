// The console's progress during a transfer, fed by the window's own
// messages: the bar's positions and the start marker, as the main window
// receives them. On a terminal it keeps one line redrawn in place (at most
// ten times a second); for --json it hands progress events to the writer at
// most four times a second, always with the transfer's 0 and its 100.
//
// Error convention: none. Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "console/json_object.h"
#include "console/progress.h"
#include "console/terminal_line.h"
#include "platform/window/window.h"

namespace korrin::console {

// The "progress" event's members but "time" and "station".
JsonObject ProgressEvent(const ProgressFields& fields);

class ProgressReport {
 public:
  struct Options {
    std::optional<std::string> port;
    std::uint32_t blocks = 0;
    std::uint64_t payloadBytes = 0;
    std::FILE* terminal = nullptr;           // null: no line drawn
    TerminalLine::Clearing clearing = TerminalLine::Clearing::kEscape;
    std::function<std::size_t()> columns;    // the terminal's width; null or 0: unknown
    std::function<void(const JsonObject&)> json;  // null: no events
  };
  explicit ProgressReport(Options options);

  // Every message the main window handles.
  void Message(window::UINT message, window::WPARAM wParam, window::LPARAM lParam);
  // Around other output to the terminal: the line goes first, and comes back
  // after while the transfer still runs.
  void BeforeOutput() { line_.Erase(); }
  void AfterOutput();
  // A log line appeared: during a transfer, the transfer has ended.
  void LogLine() { tracker_.End(); }

 private:
  void Draw(Clock::time_point now);

  Options options_;
  BlockTracker tracker_;
  TerminalLine line_;
  ProgressPacer drawPacer_;
  ProgressPacer jsonPacer_;
};

}  // namespace korrin::console
