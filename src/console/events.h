// What the console writes for machines: the objects of --json, one per
// event of the event log, and the lines and objects of --list. The same on
// every system; only the node's spelling (/dev/hidrawN, or a Windows
// interface path) and the port's come from the system's HID backend.
//
// Error convention: none; the writer given says nothing of failures (the
// console checks its standard output itself). Threads: the thread that
// handles the log, the user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/json_object.h"
#include "platform/hid/hid.h"

namespace korrin::console {

// RFC 3339 in UTC, to the millisecond: "2026-12-12T19:39:36.033Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point time);

// "0x16D0": four upper-case hex digits.
std::string Hex4(std::uint16_t value);

// --list, one interface: a line for people, an object for --json.
std::string ListLine(const hid::PresentInterface& item);
JsonObject ListObject(const hid::PresentInterface& item);

// The image the updates write, as the events name it. Read once at start:
// the same bytes every device of this run is given.
struct ImageFacts {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint32_t blocks = 0;
  std::string sha256;
};

// --json: one compact JSON object per line for each event of the log, made
// from the log lines as the operator reads them and from what the program
// attached (the dialog's g_strDevicePath).
class JsonEvents {
 public:
  struct Options {
    ImageFacts image;
    // The port the console is bound to: every event's "station".
    std::optional<std::string> station;
    // What the system says of the attached node.
    std::function<std::string(const std::string& node)> portOf;
    std::function<std::optional<hid::Attributes>(const std::string& node)> attributesOf;
    // Takes one object's text, without a newline.
    std::function<void(const std::string& text)> write;
    // The time an event is stamped with; null: the wall clock now.
    std::function<std::string()> now;
  };
  explicit JsonEvents(Options options) : options_(std::move(options)) {}

  void OnLine(const std::string& line);
  // A progress event (ProgressEvent's members), stamped and written.
  void Progress(JsonObject event) { Emit(std::move(event)); }

 private:
  void Emit(JsonObject event, const std::string& time = {});
  std::string Now() const;

  Options options_;
  std::string node_;
  std::string bootloader_;
  std::string attachedAt_;
  std::chrono::steady_clock::time_point started_{};
};

}  // namespace korrin::console
