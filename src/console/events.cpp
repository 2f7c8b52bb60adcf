/*
 * Turns the dialog's log lines into JSON event objects, and formats the --list lines and objects.
 * OnLine matches lines by exact text or by prefix and carries state between them: the attach time
 * waits for the bootloader line, whose version waits for the firmware line, where a steady-clock
 * start is taken that later times the result. Every event goes through Emit, which stamps time and
 * station and hands the text to the injected writer.
 */
#include "console/events.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "ui/korrin_hid_dlg.h"
#include "ui/log_texts.h"

namespace korrin::console {

std::string Rfc3339Utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time).time_since_epoch().count();
  // Floor division, so times before the epoch work: -1 ms gives (-1 - 999) / 1000 = -1 s and
  // millis 999, the last millisecond of the previous day. 1500 ms gives 1 s and 500.
  const auto seconds = static_cast<std::time_t>(milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000);
  const int millis = static_cast<int>(milliseconds - static_cast<long long>(seconds) * 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  // Precision 4 pads to at least four digits, and a 16-bit value never needs more, so 0xAB prints
  // as 0x00AB. Eight bytes hold 0x, four digits and the terminator.
  std::snprintf(text, sizeof text, "0x%.4X", static_cast<unsigned>(value));
  return text;
}

std::string ListLine(const hid::PresentInterface& item) {
  // A positive holder is a process id. A negative one is reported without an id.
  const std::string holder = item.holder > 0 ? "held by pid " + std::to_string(item.holder)
                             : item.holder < 0 ? "held by another program"
                                               : "free";
  return item.node + "  port " + (item.port.empty() ? "(none)" : item.port) + "  vendor " +
         Hex4(item.attributes.vendorId) + "  product " + Hex4(item.attributes.productId) + "  version " +
         Hex4(item.attributes.versionNumber) + "  " + holder;
}

JsonObject ListObject(const hid::PresentInterface& item) {
  JsonObject object;
  object.SetString("node", item.node)
      .SetString("port", item.port)
      .SetString("vendor_id", Hex4(item.attributes.vendorId))
      .SetString("product_id", Hex4(item.attributes.productId))
      .SetString("version_number", Hex4(item.attributes.versionNumber))
      .SetBool("held", item.holder != 0);
  // held is true for any nonzero holder, but holder_pid appears only when the id is positive.
  if (item.holder > 0) object.SetInteger("holder_pid", item.holder);
  return object;
}

std::string JsonEvents::Now() const {
  // An injected clock wins, so tests get fixed stamps.
  return options_.now ? options_.now() : Rfc3339Utc(std::chrono::system_clock::now());
}

void JsonEvents::OnLine(const std::string& line) {
  const auto startsWith = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
  if (line == kLogAttached) {
    // The dialog names the attached node only after these first lines:
    // the event goes out with the next one, at the attach's time.
    attachedAt_ = Now();
  } else if (startsWith(kLogBootloaderVersion)) {
    // Kept until the firmware line, which reports both versions in one event.
    bootloader_ = line.substr(std::strlen(kLogBootloaderVersion));
    // The node is read from the dialog's global here, not at the attach line, and is kept for the
    // later removed event.
    node_ = g_strDevicePath;
    JsonObject event;
    event.SetString("event", "attached").SetString("node", node_);
    // port is always present, and is empty without a lookup. The three id fields appear only when
    // attributes are found.
    event.SetString("port", options_.portOf ? options_.portOf(node_) : std::string());
    if (const auto attributes = options_.attributesOf ? options_.attributesOf(node_) : std::nullopt) {
      event.SetString("vendor_id", Hex4(attributes->vendorId))
          .SetString("product_id", Hex4(attributes->productId))
          .SetString("version_number", Hex4(attributes->versionNumber));
    }
    Emit(std::move(event), attachedAt_);
  } else if (startsWith(kLogFirmwareVersion)) {
    JsonObject versions;
    versions.SetString("event", "versions")
        .SetString("bootloader", bootloader_)
        .SetString("firmware", line.substr(std::strlen(kLogFirmwareVersion)));
    Emit(std::move(versions));
    // The attach starts the transfer right after it has read the versions.
    started_ = platform::CurrentClock().Now();
    JsonObject started;
    started.SetString("event", "transfer_started")
        .SetString("image", options_.image.path)
        .SetInteger("blocks", options_.image.blocks)
        .SetInteger("bytes", static_cast<std::int64_t>(options_.image.bytes));
    Emit(std::move(started));
  } else if (line == kLogCrcCheckOk || line == kLogCrcCheckFailed || line == kLogUpdateFailed) {
    // Seconds since the firmware line, rounded to the millisecond: 12.3456 s becomes 12.346.
    const auto took = std::chrono::duration<double>(platform::CurrentClock().Now() - started_).count();
    const char* verdict = line == kLogCrcCheckOk ? "crc_ok" : line == kLogCrcCheckFailed ? "crc_failed"
                                                                                        : "update_failed";
    JsonObject result;
    result.SetString("event", "result")
        .SetString("verdict", verdict)
        .SetString("text", line)
        .SetInteger("bytes", static_cast<std::int64_t>(options_.image.bytes))
        .SetInteger("blocks", options_.image.blocks)
        .SetNumber("duration_s", std::round(took * 1000.0) / 1000.0)
        .SetString("image", options_.image.path)
        .SetString("sha256", options_.image.sha256);
    Emit(std::move(result));
  } else if (startsWith(kLogCurrentFirmwareVersion)) {
    JsonObject after;
    after.SetString("event", "firmware_after").SetString("firmware", line.substr(std::strlen(kLogCurrentFirmwareVersion)));
    Emit(std::move(after));
  } else if (line == kLogRemoved) {
    JsonObject removed;
    // Names the node of the latest bootloader line, or is empty if none was seen.
    removed.SetString("event", "removed").SetString("node", node_);
    Emit(std::move(removed));
  }
}

void JsonEvents::Emit(JsonObject event, const std::string& time) {
  // Only the attached event passes an earlier time. If no attach line came before it, attachedAt_
  // is empty and now is used.
  event.SetString("time", time.empty() ? Now() : time);
  if (options_.station) event.SetString("station", *options_.station);
  // With no writer, the event is built and then dropped.
  if (options_.write) options_.write(event.Text());
}

}  // namespace korrin::console
