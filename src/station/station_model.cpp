/*
 * Keeps one Port record per port in a map keyed by name, and order_, the names sorted for display.
 * ConsoleLine parses each console line as JSON and moves that port's state according to the
 * event's kind. ConsoleEndedUnexpectedly and Stopping end a port from outside, and Fail is the
 * only place that counts a transfer as failed. PortLines, Phase and TotalsLine render only from
 * the stored state and the time handed in.
 */
#include "station/station_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace korrin::station {

namespace {

using Json = nlohmann::json;

// A member of the wrong type reads as absent, as with any reader that takes
// what it understands.
std::string StringOf(const Json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}
std::uint64_t CountOf(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A negative integer reads as 0. A float is clamped to the range 0 to 1e18 and truncated, so
  // 12.9 becomes 12.
  if (found->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, found->get<std::int64_t>()));
  if (found->is_number_float()) return static_cast<std::uint64_t>(std::clamp(found->get<double>(), 0.0, 1e18));
  return 0;
}

}  // namespace

StationModel::StationModel(Clock::time_point started, std::string since)
    : started_(started), since_(std::move(since)) {}

void StationModel::AddPort(const std::string& port) {
  // In the order of their names, whatever order they came in: the lines of
  // a hub's ports then stand in the order of its sockets.
  if (ports_.emplace(port, Port{}).second) order_.insert(std::upper_bound(order_.begin(), order_.end(), port), port);
}

void StationModel::Fail(Port& port, std::string reason) {
  port.inTransfer = false;
  port.state = State::kFailed;
  port.text = "failed: " + reason;
  // outcome is set as well, so a later removal or stop shows "last: failed: …".
  port.outcome = port.text;
  ++totals_.failed;
}

bool StationModel::ConsoleLine(const std::string& name, const std::string& line, Clock::time_point now) {
  const auto found = ports_.find(name);
  if (found == ports_.end()) return false;
  Port& port = found->second;
  // Without exceptions: a line that is no JSON is the console's own to print.
  const Json event = Json::parse(line, nullptr, false);
  // A JSON array or number is refused too. An object with an unknown or missing "event" is
  // accepted and changes nothing.
  if (!event.is_object()) return false;
  const std::string kind = StringOf(event, "event");
  if (kind == "attached") {
    port.state = State::kAttached;
    port.inTransfer = false;
    port.text = "attached " + StringOf(event, "node");
  } else if (kind == "versions") {
    port.text += ", firmware " + StringOf(event, "firmware");
  } else if (kind == "transfer_started") {
    port.state = State::kProgramming;
    port.inTransfer = true;
    // Cleared, so figures from the previous transfer do not carry over.
    port.progress = console::TransferProgress{};
    port.progress.blocks = static_cast<std::uint32_t>(CountOf(event, "blocks"));
    port.progress.started = now;
  } else if (kind == "progress") {
    // Progress outside a transfer is still an event of this port, so it is accepted and ignored.
    if (!port.inTransfer) return true;
    port.progress.percent = static_cast<int>(std::min<std::uint64_t>(CountOf(event, "percent"), 100));
    port.progress.blocksSent = static_cast<std::uint32_t>(CountOf(event, "blocks_sent"));
    port.progress.blocks = static_cast<std::uint32_t>(CountOf(event, "blocks"));
    port.progress.bytesSent = CountOf(event, "bytes_sent");
    port.progress.payloadBytes = CountOf(event, "payload_bytes");
  } else if (kind == "result") {
    // A removal during the transfer may have ended it already.
    if (!port.inTransfer) return true;
    port.inTransfer = false;
    // Only the verdict "crc_ok" counts as programmed. Any other verdict, or none, fails with the
    // event's text.
    if (StringOf(event, "verdict") == "crc_ok") {
      port.state = State::kGood;
      port.text = StringOf(event, "text");
      port.outcome = port.text;
      ++totals_.programmed;
    } else {
      Fail(port, StringOf(event, "text"));
    }
  } else if (kind == "firmware_after") {
    // Only after a good result; outcome follows, so a later "removed; last:" includes the
    // firmware.
    if (port.state != State::kGood) return true;
    port.text += ", firmware " + StringOf(event, "firmware");
    port.outcome = port.text;
  } else if (kind == "removed") {
    // Fail sets outcome first, so the text becomes "removed; last: failed: removed during the
    // transfer".
    if (port.inTransfer) Fail(port, "removed during the transfer");
    port.state = State::kRemoved;
    port.text = port.outcome.empty() ? "removed" : "removed; last: " + port.outcome;
  }
  return true;
}

void StationModel::ConsoleEndedUnexpectedly(const std::string& name, const std::string& why) {
  const auto found = ports_.find(name);
  if (found == ports_.end()) return;
  Port& port = found->second;
  // Counted whatever the port's state was; the text below replaces Fail's text, but outcome keeps
  // it.
  ++totals_.consoleEnds;
  if (port.inTransfer) Fail(port, "its console ended during the transfer (" + why + ")");
  port.state = State::kConsoleEnded;
  port.text = "console ended unexpectedly (" + why + "), started again";
}

void StationModel::Stopping(const std::string& name) {
  const auto found = ports_.find(name);
  if (found == ports_.end()) return;
  Port& port = found->second;
  if (port.inTransfer) Fail(port, "interrupted by the station's stop");
  port.state = State::kStopped;
  port.text = port.outcome.empty() ? "stopped" : "stopped; last: " + port.outcome;
}

std::string StationModel::Text(const Port& port, Clock::time_point now, bool figures) const {
  switch (port.state) {
    case State::kWaiting:
      return "waiting";
    case State::kProgramming:
      // Phase asks without figures, so progress updates leave the phase unchanged.
      if (!figures) return "programming";
      return "programming " + console::RenderProgressLine(port.progress, now);
    default:
      return port.text;
  }
}

std::vector<std::string> StationModel::PortLines(Clock::time_point now) const {
  std::size_t width = 0;
  // For ports "COM3" and "COM12" the width is 5, so "COM3" gains one space before the two-space
  // gap.
  for (const auto& name : order_) width = std::max(width, name.size());
  std::vector<std::string> lines;
  for (const auto& name : order_) {
    std::string line = name;
    line.resize(width, ' ');
    // Each name in order_ was added to ports_ at the same time, so at() finds it.
    lines.push_back(line + "  " + Text(ports_.at(name), now, true));
  }
  return lines;
}

std::string StationModel::Phase(const std::string& name) const {
  const auto found = ports_.find(name);
  // An unknown port gives an empty string. The default time is not used when figures are off.
  return found == ports_.end() ? std::string() : Text(found->second, {}, false);
}

std::string StationModel::TotalsLine(Clock::time_point now) const {
  // The max turns a `now` earlier than the start into zero.
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - started_).count());
  const auto whole = static_cast<unsigned long long>(seconds);
  char elapsed[32];
  // For example, 3725 seconds reads "1:02:05".
  std::snprintf(elapsed, sizeof elapsed, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  // Less than a minute says nothing about an hour.
  std::string perHour = "--";
  // For example, 30 programmed in 1800 seconds gives 60.
  if (seconds >= 60) perHour = std::to_string(std::llround(totals_.programmed * 3600.0 / seconds));
  std::string line = "programmed " + std::to_string(totals_.programmed) + "  failed " +
                     std::to_string(totals_.failed) + "  since " + since_ + " (" + elapsed + ")  " + perHour +
                     " per hour";
  if (totals_.consoleEnds > 0)
    line += "  consoles ended unexpectedly " + std::to_string(totals_.consoleEnds);
  return line;
}

}  // namespace korrin::station
