/*
 * Turns a transfer's state and a given time into numbers and text. BlockTracker builds a
 * TransferProgress from the bar positions it is fed. BytesPerSecond and SecondsLeft derive the
 * rate and the time left from that state, and RenderProgressLine and FieldsOf put them into the
 * terminal line and the JSON event's fields. ProgressPacer decides on its own which reports go
 * out. No function here reads a clock; each takes `now`, so a tracker's Start time and every later
 * call's time must come from the same steady clock.
 */
#include "console/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/image.h"

namespace korrin::console {

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  else if (bytesPerSecond >= 1e3)
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  return text;
}

// Rounded up to whole seconds, with hours shown only from 3600 on: 42.1 becomes "0:43 left", 3725
// becomes "1:02:05 left", and no estimate gives "--:-- left".
std::string Left(std::optional<double> seconds) {
  if (!seconds) return "--:-- left";
  const auto whole = static_cast<unsigned long long>(std::ceil(*seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu left", whole / 60, whole % 60);
  return text;
}

}  // namespace

double BytesPerSecond(const TransferProgress& progress, Clock::time_point now) {
  const double elapsed = Seconds(now - progress.started);
  if (progress.bytesSent == 0 || elapsed <= 0) return 0;
  return static_cast<double>(progress.bytesSent) / elapsed;
}

std::optional<double> SecondsLeft(const TransferProgress& progress, Clock::time_point now) {
  // A finished transfer, or one of zero blocks, has nothing left, even before any rate is known.
  if (progress.blocksSent >= progress.blocks) return 0.0;
  const double rate = BytesPerSecond(progress, now);
  if (rate <= 0) return std::nullopt;
  // The blocks still to go, each a full report whatever its payload, so the
  // last short block is not counted as nearly free.
  const double perBlock = Seconds(now - progress.started) / progress.blocksSent;
  // Example: 470 of 1041 blocks sent in 20 s gives about 0.0426 s a block; times the 571 blocks to
  // go, that is about 24.3 s.
  return perBlock * (progress.blocks - progress.blocksSent);
}

BlockTracker::BlockTracker(std::optional<std::string> port, std::uint32_t blocks, std::uint64_t payloadBytes) {
  state_.port = std::move(port);
  state_.blocks = blocks;
  state_.payloadBytes = payloadBytes;
}

// Each start marker begins the counts anew, so one tracker serves transfer after transfer.
// Clearing beforeSeen_ keeps a half-seen pair from the earlier transfer out of the new count.
void BlockTracker::Start(Clock::time_point now) {
  state_.percent = 0;
  state_.blocksSent = 0;
  state_.bytesSent = 0;
  state_.started = now;
  running_ = true;
  beforeSeen_ = false;
}

void BlockTracker::Bar(int percent, bool failedBlock) {
  if (!running_) return;
  state_.percent = percent;
  if (failedBlock || state_.blocksSent >= state_.blocks) return;
  // For a block whose progress has a report before it, the first position of the pair is only
  // noted and the second counts the block. For a failed block, or once blocksSent has reached
  // blocks, only the percent moves.
  if (image::ProgressAt(state_.blocksSent, state_.blocks).before && !beforeSeen_) {
    beforeSeen_ = true;
    return;
  }
  beforeSeen_ = false;
  ++state_.blocksSent;
  // Capped at the payload because the last block carries less than a full block: with a payload of
  // 2.5 blocks, the third block brings bytesSent to the payload, not to 3 blocks.
  state_.bytesSent = std::min<std::uint64_t>(std::uint64_t{state_.blocksSent} * image::kBlockSize, state_.payloadBytes);
}

std::string RenderProgressLine(const TransferProgress& progress, Clock::time_point now, std::size_t width) {
  constexpr int kCells = 20;
  const int percent = std::clamp(progress.percent, 0, 100);
  // Integer division over 20 cells: 45% fills 9 and 99% fills 19; percents outside 0..100 are
  // clamped first.
  const int filled = percent * kCells / 100;
  std::string line;
  if (progress.port) line += *progress.port + "  ";
  line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kCells - filled), '.') + "]";
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %3d%%  %u/%u blocks  ", percent, progress.blocksSent, progress.blocks);
  line += numbers;
  line += Rate(BytesPerSecond(progress, now)) + "  " + Left(SecondsLeft(progress, now));
  // Cut by bytes, which equals columns as long as the text is ASCII.
  if (width > 0 && line.size() > width) line.resize(width);
  return line;
}

void ProgressPacer::Reset() {
  last_.reset();
  zeroSent_ = false;
  hundredSent_ = false;
}

// Example with a 250 ms gap: 0% at t=0 passes as the first report, 3% at 100 ms is refused, and 4%
// at 260 ms passes. The first 100% passes even 10 ms after the last report, but a second 100%
// within the gap does not. An admitted 0 or 100 also restarts the gap.
bool ProgressPacer::Admit(int percent, Clock::time_point now) {
  bool admit = !last_ || now - *last_ >= gap_;
  if (percent == 0 && !zeroSent_) admit = true;
  if (percent == 100 && !hundredSent_) admit = true;
  if (!admit) return false;
  if (percent == 0) zeroSent_ = true;
  if (percent == 100) hundredSent_ = true;
  last_ = now;
  return true;
}

ProgressFields FieldsOf(const TransferProgress& progress, Clock::time_point now) {
  ProgressFields fields{progress.percent,     progress.blocksSent, progress.blocks, progress.bytesSent,
                        progress.payloadBytes, 0,                  std::nullopt};
  // The rate is rounded to the nearest byte and the time left is rounded up, so 0.2 s left reads
  // as 1. With no rate, secondsLeft stays empty and ProgressEvent leaves that member out.
  fields.bytesPerSecond = static_cast<std::uint64_t>(std::llround(BytesPerSecond(progress, now)));
  if (const auto left = SecondsLeft(progress, now)) fields.secondsLeft = static_cast<std::uint64_t>(std::ceil(*left));
  return fields;
}

}  // namespace korrin::console
