// The capture format: every report a simulated device received and every
// answer it sent, in order. The device records it (Bootloader::Capture);
// the tools and the uhid emulator write it to a file; a reader takes it back
// so that a run can be inspected, compared or replayed into a fresh device.
//
// Text form, one line per report:
//   out 02 7f a5 00 81 06 00 3f 00 01 02 03 04 2f ff [4081 zero bytes]
//   in 01 7f a5 00 82 01 00 01 7b ff [4086 zero bytes]
// "out" is an output report (host to device), "in" an input report (device
// to host), named as HID names them from the host. Trailing zero bytes are
// left out and counted in the bracketed marker, so the line is lossless: the
// report's length is the bytes shown plus the count. A report with no
// trailing zeros has no marker. Each line ends with '\n'.
//
// Error convention: the line parser returns an empty optional on anything
// it did not write; the whole-capture readers and writers return false or
// an empty optional with a reason naming the file or the line in `error`.
// Nothing throws.
// Threads: every function is reentrant.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korrin::sim {

struct CaptureEntry {
  enum class Direction { kOut, kIn };
  Direction direction;
  std::vector<std::uint8_t> bytes;
};
std::string FormatCaptureLine(const CaptureEntry& entry);
// Parses a line as written by FormatCaptureLine; empty on anything else.
std::optional<CaptureEntry> ParseCaptureLine(const std::string& line);

// One line per entry. False when the stream fails.
[[nodiscard]] bool WriteCapture(std::ostream& out, std::span<const CaptureEntry> entries);
// Creates or replaces the file; on failure false and a reason in `error`.
[[nodiscard]] bool WriteCaptureFile(const std::string& path, std::span<const CaptureEntry> entries,
                                    std::string* error);
// Every line up to the end of the stream; empty, with the number of the
// first line that does not parse in `error`, when one does not.
[[nodiscard]] std::optional<std::vector<CaptureEntry>> ReadCapture(std::istream& in, std::string* error);
[[nodiscard]] std::optional<std::vector<CaptureEntry>> ReadCaptureFile(const std::string& path, std::string* error);

}  // namespace korrin::sim
