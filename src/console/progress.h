// The console's account of a running transfer: which block the worker has
// reached, how fast it goes, and the two ways of showing it (a line redrawn
// on a terminal, and paced JSON events). Everything here is a function of
// what it is handed, the time included, so it is tested without a terminal,
// a device or a real clock.
//
// Error convention: none; nothing here can fail.
// Threads: the tracker and the pacer belong to the thread that handles the
// window's messages (the user-interface thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korrin::console {

using Clock = std::chrono::steady_clock;

// One transfer as far as it has gone.
struct TransferProgress {
  std::optional<std::string> port;  // the port the console is bound to
  int percent = 0;                  // what the window's bar shows now
  std::uint32_t blocksSent = 0;
  std::uint32_t blocks = 0;
  std::uint64_t bytesSent = 0;  // of the payload, as the blocks carry it
  std::uint64_t payloadBytes = 0;
  Clock::time_point started{};
};

// Bytes per second so far; 0 until a byte has gone out and time has passed.
double BytesPerSecond(const TransferProgress& progress, Clock::time_point now);
// Seconds until the last block at the rate so far; none while no rate is known.
std::optional<double> SecondsLeft(const TransferProgress& progress, Clock::time_point now);

// The worker reports the bar's position before (5 below) and after each
// block, in the order of the image's block progress; the tracker replays
// that order to know how many blocks have really been written, which the
// bar alone cannot tell (it steps back before every write).
class BlockTracker {
 public:
  BlockTracker(std::optional<std::string> port, std::uint32_t blocks, std::uint64_t payloadBytes);

  // The transfer's start marker: everything before it was an earlier one's.
  void Start(Clock::time_point now);
  // One position the window's bar was given. `failedBlock` is the position
  // of a block that could not be written: it moves the bar only.
  void Bar(int percent, bool failedBlock);
  // The transfer is over (its verdict, its failure or its device's removal
  // was logged): nothing is shown of it any more.
  void End() { running_ = false; }

  bool Running() const { return running_; }
  const TransferProgress& State() const { return state_; }

 private:
  TransferProgress state_;
  bool running_ = false;
  bool beforeSeen_ = false;
};

// The terminal's line: "PORT  [#####.....]  45%  470/1041 blocks  63.2 kB/s  0:42 left",
// the port only when bound, cut to `width` columns (0: no limit) so that it
// never wraps, which would break the redraw in place.
std::string RenderProgressLine(const TransferProgress& progress, Clock::time_point now, std::size_t width = 0);

// Lets a report through at most once per `gap`, but always the first at 0
// and the first at 100 of a transfer, so that a reader sees both ends
// however fast the transfer runs.
class ProgressPacer {
 public:
  explicit ProgressPacer(Clock::duration gap) : gap_(gap) {}
  void Reset();
  bool Admit(int percent, Clock::time_point now);

 private:
  Clock::duration gap_;
  std::optional<Clock::time_point> last_;
  bool zeroSent_ = false;
  bool hundredSent_ = false;
};

// The JSON progress event's members, without "event", "time" and "station",
// which the console's writer adds as for every event.
struct ProgressFields {
  int percent;
  std::uint32_t blocksSent;
  std::uint32_t blocks;
  std::uint64_t bytesSent;
  std::uint64_t payloadBytes;
  std::uint64_t bytesPerSecond;
  std::optional<std::uint64_t> secondsLeft;
};
ProgressFields FieldsOf(const TransferProgress& progress, Clock::time_point now);

}  // namespace korrin::console
