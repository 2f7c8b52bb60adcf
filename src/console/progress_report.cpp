/*
 * Routes the main window's progress messages into a BlockTracker, and from it to two outputs: a
 * TerminalLine redrawn through one pacer and JSON events through another. A start marker resets
 * the tracker and both pacers. A log line (LogLine) ends the tracker, and after that nothing is
 * shown until the next start marker.
 */
#include "console/progress_report.h"

#include <chrono>

#include "platform/clock.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::console {

using namespace std::chrono_literals;

JsonObject ProgressEvent(const ProgressFields& fields) {
  JsonObject event;
  event.SetString("event", "progress")
      .SetInteger("percent", fields.percent)
      .SetInteger("blocks_sent", fields.blocksSent)
      .SetInteger("blocks", fields.blocks)
      .SetInteger("bytes_sent", static_cast<std::int64_t>(fields.bytesSent))
      .SetInteger("payload_bytes", static_cast<std::int64_t>(fields.payloadBytes))
      .SetInteger("bytes_per_s", static_cast<std::int64_t>(fields.bytesPerSecond));
  if (fields.secondsLeft) event.SetInteger("seconds_left", static_cast<std::int64_t>(*fields.secondsLeft));
  return event;
}

// The tracker is built from options_ after options_ has been moved in, which relies on options_
// being declared before tracker_.
ProgressReport::ProgressReport(Options options)
    : options_(std::move(options)),
      tracker_(options_.port, options_.blocks, options_.payloadBytes),
      line_(options_.terminal ? options_.terminal : stderr, options_.clearing),
      drawPacer_(100ms),
      jsonPacer_(250ms) {}

void ProgressReport::Message(window::UINT message, window::WPARAM wParam, window::LPARAM lParam) {
  if (message != WM_UPDATE_PROGRESS) return;
  // One time for the tracker and both outputs, so the event and the line agree.
  const auto now = platform::CurrentClock().Now();
  if (lParam == kTransferStarting) {
    tracker_.Start(now);
    drawPacer_.Reset();
    jsonPacer_.Reset();
  } else {
    tracker_.Bar(static_cast<int>(wParam), lParam == kProgressFailedBlock);
    // The bar of a block that failed is followed by the failure's log line.
    if (lParam == kProgressFailedBlock) return;
  }
  // Before the first start marker and after the transfer's log line, positions are still tracked
  // but not shown.
  if (!tracker_.Running()) return;
  const int percent = tracker_.State().percent;
  if (options_.json && jsonPacer_.Admit(percent, now)) options_.json(ProgressEvent(FieldsOf(tracker_.State(), now)));
  if (options_.terminal && drawPacer_.Admit(percent, now)) Draw(now);
}

void ProgressReport::AfterOutput() {
  // Not paced: the line comes back right after a log line, whatever the draw pacer last let
  // through.
  if (options_.terminal && tracker_.Running()) Draw(platform::CurrentClock().Now());
}

void ProgressReport::Draw(Clock::time_point now) {
  // A width of 80 gives a line of at most 79 columns; a width of 0 or 1 leaves the line uncut.
  const std::size_t width = options_.columns ? options_.columns() : 0;
  // One column short of the width: a line that fills it wraps on some terminals.
  line_.Show(RenderProgressLine(tracker_.State(), now, width > 1 ? width - 1 : 0));
}

}  // namespace korrin::console
