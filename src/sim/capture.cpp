/*
 * Turns capture entries into text lines and back, and moves whole captures between streams or
 * files. ParseCaptureLine reverses FormatCaptureLine for every line the formatter writes. The
 * stream functions apply the two line by line, and the file functions open the file and add its
 * path to any reason.
 */
#include "sim/capture.h"

#include <cctype>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "platform/files.h"

namespace korrin::sim {

std::string FormatCaptureLine(const CaptureEntry& entry) {
  std::size_t shown = entry.bytes.size();
  while (shown > 0 && entry.bytes[shown - 1] == 0) --shown;
  std::string line = entry.direction == CaptureEntry::Direction::kOut ? "out" : "in";
  line.reserve(line.size() + 3 * shown + 24);
  // Lower-case digits; the parser accepts either case.
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < shown; ++i) {
    line += ' ';
    line += digits[entry.bytes[i] >> 4];
    line += digits[entry.bytes[i] & 0x0F];
  }
  if (shown < entry.bytes.size()) line += " [" + std::to_string(entry.bytes.size() - shown) + " zero bytes]";
  return line;
}

std::optional<CaptureEntry> ParseCaptureLine(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  CaptureEntry entry;
  if (word == "out") {
    entry.direction = CaptureEntry::Direction::kOut;
  } else if (word == "in") {
    entry.direction = CaptureEntry::Direction::kIn;
  } else {
    return std::nullopt;
  }
  while (in >> word) {
    // Words read with >> are never empty, so front() is safe. The count must be followed by
    // exactly "zero bytes]" and nothing else; stoul throws on a count with no digits, which
    // becomes an empty result.
    if (word.front() == '[') {
      std::size_t count = 0;
      std::string zero, bytes;
      try {
        count = std::stoul(word.substr(1));
      } catch (...) {
        return std::nullopt;
      }
      if (!(in >> zero >> bytes) || zero != "zero" || bytes != "bytes]") return std::nullopt;
      if (in >> word) return std::nullopt;  // the marker ends the line
      entry.bytes.insert(entry.bytes.end(), count, 0);
      return entry;
    }
    // Every other word must be exactly two hex digits, so "7" or "7fa" fails the line.
    if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        !std::isxdigit(static_cast<unsigned char>(word[1])))
      return std::nullopt;
    entry.bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return entry;
}

bool WriteCapture(std::ostream& out, std::span<const CaptureEntry> entries) {
  for (const auto& entry : entries) out << FormatCaptureLine(entry) << '\n';
  return static_cast<bool>(out);
}

bool WriteCaptureFile(const std::string& path, std::span<const CaptureEntry> entries, std::string* error) {
  // Binary mode keeps each line ending a single '\n' on every platform, and trunc replaces an old
  // file.
  std::ofstream out(platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = "cannot create the capture file " + path;
    return false;
  }
  // The flush makes a failure of buffered output show here instead of being lost in the
  // destructor.
  if (!WriteCapture(out, entries) || !(out.flush())) {
    if (error) *error = "cannot write the capture file " + path;
    return false;
  }
  return true;
}

std::optional<std::vector<CaptureEntry>> ReadCapture(std::istream& in, std::string* error) {
  std::vector<CaptureEntry> entries;
  std::size_t number = 0;
  // Lines count from 1. The first that does not parse ends the read, and a blank line fails
  // because it has no direction word.
  for (std::string line; std::getline(in, line);) {
    ++number;
    auto entry = ParseCaptureLine(line);
    if (!entry) {
      if (error) *error = "line " + std::to_string(number) + " is not a capture line";
      return std::nullopt;
    }
    entries.push_back(std::move(*entry));
  }
  // End of file stops getline with eof and fail but not bad, so only a stream error lands here.
  if (in.bad()) {
    if (error) *error = "cannot read past line " + std::to_string(number);
    return std::nullopt;
  }
  return entries;
}

std::optional<std::vector<CaptureEntry>> ReadCaptureFile(const std::string& path, std::string* error) {
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open the capture file " + path;
    return std::nullopt;
  }
  std::string reason;
  auto entries = ReadCapture(in, &reason);
  if (!entries && error) *error = "capture file " + path + ": " + reason;
  return entries;
}

}  // namespace korrin::sim
