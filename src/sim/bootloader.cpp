/*
 * Plays the bootloader's side of the frame protocol. HandleOutputReport counts and logs each
 * output report, Check validates every byte of its layout, and only a frame with no deviation
 * reaches Act, which moves the update state and builds any answer. Layout errors and update
 * problems accumulate separately, and both feed Verdict, which computes the CRC answer and, on a
 * pass, adopts the announced firmware version. All state sits behind one mutex, and the public
 * getters return copies, so callers get a snapshot and never hold the lock afterwards.
 */
#include "sim/bootloader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korrin::sim {
namespace {

// Formats a byte as "0x" plus two upper-case hex digits; these five characters with the terminator
// fit the eight-byte buffer.
std::string Hex2(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Prefix for frame errors; the end frame and the CRC request share one command and differ only by
// value.
const char* FrameName(std::uint8_t command, std::uint16_t value) {
  switch (command) {
    case kReadInfoCommand: return "read request";
    case kImageInfoCommand: return "image info";
    case kDataCommand: return "data frame";
    case kFinishCommand:
      if (value == kFinishValueEnd) return "end frame";
      if (value == kFinishValueCrc) return "CRC check request";
      return "frame 0x82";
    default: return "frame";
  }
}

bool KnownCommand(std::uint8_t command) {
  return command == kReadInfoCommand || command == kImageInfoCommand || command == kDataCommand ||
         command == kFinishCommand;
}

// Little-endian: byte 0 is the low byte, so 06 00 reads as 6.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::string ProtocolError::Describe() const {
  std::string text = "report " + std::to_string(report);
  if (offset) text += ", offset " + std::to_string(*offset);
  return text + ": " + this->text;
}

Bootloader::Bootloader(BootloaderConfig config) : config_(config) {}

// received_ grows before Check so that any error recorded for this report carries its ordinal.
// Silent mode still lets Act run, so a CRC request is still judged and its verdict appended to
// Verdicts(); only the answer is withheld and left out of the capture.
std::optional<Answer> Bootloader::HandleOutputReport(std::span<const std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  ++received_;
  Record(CaptureEntry::Direction::kOut, report);
  auto frame = Check(report);
  if (!frame) return std::nullopt;
  auto answer = Act(*frame);
  if (!answer || config_.silent) return std::nullopt;
  Record(CaptureEntry::Direction::kIn, *answer);
  return answer;
}

// Every deviation also marks the next verdict as failed, whatever update it falls in.
void Bootloader::Error(std::optional<std::size_t> offset, std::string text) {
  errors_.push_back(ProtocolError{received_, offset, std::move(text)});
  errorSinceVerdict_ = true;
}

std::optional<Bootloader::Frame> Bootloader::Check(std::span<const std::uint8_t> r) {
  // The length is checked first because every later index, up to the padding loop, assumes a full
  // report.
  if (r.size() != kReportSize) {
    Error(std::nullopt, "report is " + std::to_string(r.size()) + " bytes long, expected " +
                            std::to_string(kReportSize));
    return std::nullopt;
  }
  // Errors are counted from here so that all deviations of one report are recorded, not just the
  // first; the frame is dropped at the end if any were added.
  const std::size_t before = errors_.size();
  const std::uint8_t id = r[0], flag = r[3], command = r[4];
  const std::uint16_t value = Le16(&r[5]);
  const bool known = KnownCommand(command);
  const std::string name = FrameName(command, value);

  // The command byte decides what the rest of the frame must be, so a wrong
  // report id is told against the command it carries.
  if (id != kCommandReportId && id != kDataReportId) {
    Error(0, name + ": report id is " + Hex2(id) + ", expected 0x01 (command) or 0x02 (data)");
  } else if (known) {
    const std::uint8_t expected = command == kDataCommand ? kDataReportId : kCommandReportId;
    if (id != expected)
      Error(0, name + ": report id is " + Hex2(id) + ", but command " + Hex2(command) + " travels in report id " +
                   Hex2(expected));
  }
  if (r[1] != kSync1) Error(1, name + ": first sync byte is " + Hex2(r[1]) + ", expected 0x7F");
  if (r[2] != kSync2) Error(2, name + ": second sync byte is " + Hex2(r[2]) + ", expected 0xA5");
  if (!known) {
    // Without a known command nothing tells where the frame ends.
    Error(4, "unknown command " + Hex2(command));
    return std::nullopt;
  }

  // n is the payload length after the value field: 0 for the read request and both finish frames,
  // kImageInfoSize for the image info, the value itself for data. A finish frame with an
  // unexpected value has no expected flag, so only its value is reported.
  std::size_t n = 0;
  std::optional<std::uint8_t> expectedFlag;
  std::optional<std::string> valueError;
  switch (command) {
    case kReadInfoCommand:
      expectedFlag = 1;
      if (value != kReadInfoValue) valueError = "value is " + std::to_string(value) + ", expected 4";
      break;
    case kImageInfoCommand:
      expectedFlag = 0;
      n = kImageInfoSize;
      if (value != kImageInfoSize) valueError = "value is " + std::to_string(value) + ", expected 16";
      break;
    case kDataCommand:
      expectedFlag = 0;
      if (value < 2 || value > kMaxDataValue) {
        valueError = "value is " + std::to_string(value) + ", a data frame carries 2 to 4087 bytes";
      }
      n = value;
      break;
    case kFinishCommand:
      if (value == kFinishValueEnd) {
        expectedFlag = 0;
      } else if (value == kFinishValueCrc) {
        expectedFlag = 1;
      } else {
        valueError = "value is " + std::to_string(value) + ", expected 0 (end) or 3 (CRC check request)";
      }
      break;
  }
  if (expectedFlag && flag != *expectedFlag)
    Error(3, name + ": answer flag is " + Hex2(flag) + ", expected " + Hex2(*expectedFlag));
  if (valueError) Error(5, name + ": " + *valueError);
  // A data value outside the range would put the checksum and end marker outside the report, so
  // the frame stops here. Other commands keep a fixed n and go on to the checksum even with a
  // wrong value.
  if (command == kDataCommand && (value < 2 || value > kMaxDataValue)) return std::nullopt;

  // The checksum covers flag, command, value and payload, bytes 3 to cs - 1. For the data frame of
  // the capture example, value 6 gives cs = kPayloadOffset + 6, the end marker at cs + 1 and
  // padding from cs + 2 on.
  const std::size_t cs = kPayloadOffset + n;
  const std::uint8_t expectedSum = FrameChecksum(r.subspan(3, cs - 3));
  if (r[cs] != expectedSum)
    Error(cs, name + ": checksum is " + Hex2(r[cs]) + ", expected " + Hex2(expectedSum));
  if (r[cs + 1] != kEndMarker) Error(cs + 1, name + ": end marker is " + Hex2(r[cs + 1]) + ", expected 0xFF");
  std::optional<std::size_t> firstPadding;
  std::size_t nonZero = 0;
  // Only the first non-zero padding byte gets its offset; the rest are counted into one error.
  for (std::size_t i = cs + 2; i < kReportSize; ++i) {
    if (r[i] == 0) continue;
    if (!firstPadding) firstPadding = i;
    ++nonZero;
  }
  if (firstPadding)
    Error(*firstPadding, name + ": padding byte is " + Hex2(r[*firstPadding]) + ", expected 0x00 (" +
                             std::to_string(nonZero) + " non-zero padding byte" + (nonZero == 1 ? "" : "s") +
                             " in all)");

  if (errors_.size() != before) return std::nullopt;
  // The payload span points into the caller's report, so it is valid only during this
  // HandleOutputReport call; Act copies what it keeps.
  return Frame{id, flag, command, value, r.subspan(kPayloadOffset, n)};
}

std::optional<Answer> Bootloader::Act(const Frame& frame) {
  switch (frame.command) {
    case kReadInfoCommand: {
      // Each version goes minor byte first, bootloader before firmware; the firmware pair changes
      // after a passing verdict.
      const std::uint8_t versions[] = {config_.bootloader.minor, config_.bootloader.major, config_.firmware.minor,
                                       config_.firmware.major};
      return MakeAnswer(kReadInfoCommand, versions);
    }
    case kImageInfoCommand: {
      // A new update begins; whatever came before it is forgotten.
      update_ = UpdateState{};
      update_.started = true;
      std::copy(frame.payload.begin(), frame.payload.end(), update_.imageInfoBytes.begin());
      update_.announced = DecodeImageInfo(std::span<const std::uint8_t, kImageInfoSize>(update_.imageInfoBytes));
      if (!update_.announced) update_.problems.push_back("image info bytes 10 to 15 are not zero");
      // The image starts empty too, so Payload() shows only the blocks of this update.
      payload_.clear();
      return std::nullopt;
    }
    case kDataCommand: {
      const std::uint16_t address = Le16(frame.payload.data());
      const auto data = frame.payload.subspan(2);
      // With 64-byte units, blocks of 128 bytes at addresses 0 and 2 keep the update in order
      // (offset 128 equals contiguousBytes 128). A next block at address 3 starts at 192, not 256,
      // so inOrder drops for the rest of the update and only that first gap is reported. Blocks
      // before the image info or after the end are flagged but still stored.
      const std::uint32_t offset = address * kAddressUnit;
      const auto length = static_cast<std::uint32_t>(data.size());
      const std::string where = "data frame at address " + std::to_string(address);
      if (!update_.started) update_.problems.push_back(where + " came before any image info");
      if (update_.ended) update_.problems.push_back(where + " came after the end frame");
      if (update_.inOrder && offset != update_.contiguousBytes) {
        update_.inOrder = false;
        update_.problems.push_back(where + " starts at payload offset " + std::to_string(offset) + ", expected " +
                                   std::to_string(update_.contiguousBytes));
      }
      if (update_.inOrder) update_.contiguousBytes += length;
      // Out-of-order blocks are still written into the image, which grows with zeros as needed,
      // but contiguousBytes stops counting, so they never reach the CRC.
      if (payload_.size() < offset + length) payload_.resize(offset + length, 0);
      std::copy(data.begin(), data.end(), payload_.begin() + offset);
      if (capture_) dataFrames_.push_back(DataFrameSeen{address, length});
      return std::nullopt;
    }
    case kFinishCommand:
      // A repeated end frame adds no problem, and the end frame is never answered.
      if (frame.value == kFinishValueEnd) {
        if (!update_.started) update_.problems.push_back("end frame came before any image info");
        update_.ended = true;
        return std::nullopt;
      } else {
        const std::uint8_t verdict = Verdict() ? 1 : 0;
        return MakeAnswer(kFinishCommand, std::span<const std::uint8_t>(&verdict, 1));
      }
  }
  return std::nullopt;
}

// A pass needs the update started, ended and in order with no recorded problem, a decodable image
// info, no deviation since the last verdict and no forced negative. The announced length must then
// equal contiguousBytes, and the CRC-32 of those first bytes must match. update_ is kept, so a
// second CRC request without a new image info can pass again.
bool Bootloader::Verdict() {
  bool pass = update_.started && update_.ended && update_.inOrder && update_.problems.empty() &&
              update_.announced && !errorSinceVerdict_ && !config_.negativeVerdict;
  if (pass) {
    const ImageInfo& info = *update_.announced;
    pass = update_.contiguousBytes == info.payloadLength &&
           Crc32(std::span<const std::uint8_t>(payload_.data(), update_.contiguousBytes)) == info.payloadCrc32;
  }
  // Cleared on pass and fail alike: one deviation spoils exactly one verdict.
  errorSinceVerdict_ = false;
  verdicts_.push_back(pass);
  // The device now runs, and reports, the firmware it was sent.
  if (pass) config_.firmware = Version{update_.announced->firmwareMajor, update_.announced->firmwareMinor};
  return pass;
}

// Answers use the command report id with flag 0 and the payload length as value; the
// zero-initialised Answer supplies the padding. The verdict answer of the capture example is 01 7f
// a5 00 82, value 01 00, payload 01, then its checksum and ff.
Answer Bootloader::MakeAnswer(std::uint8_t command, std::span<const std::uint8_t> payload) const {
  Answer answer{};
  answer[0] = kCommandReportId;
  answer[1] = kSync1;
  answer[2] = kSync2;
  answer[3] = 0;
  answer[4] = command;
  answer[5] = static_cast<std::uint8_t>(payload.size());
  answer[6] = static_cast<std::uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), answer.begin() + kPayloadOffset);
  const std::size_t cs = kPayloadOffset + payload.size();
  answer[cs] = FrameChecksum(std::span<const std::uint8_t>(answer).subspan(3, cs - 3));
  answer[cs + 1] = kEndMarker;
  return answer;
}

// Copies the bytes, since the caller's report does not outlive the call.
void Bootloader::Record(CaptureEntry::Direction direction, std::span<const std::uint8_t> bytes) {
  if (capture_) capture_log_.push_back(CaptureEntry{direction, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// Takes effect from the next CRC request; earlier verdicts stay as they were.
void Bootloader::SetNegativeVerdict(bool on) {
  std::lock_guard lock(mutex_);
  config_.negativeVerdict = on;
}

void Bootloader::SetSilent(bool on) {
  std::lock_guard lock(mutex_);
  config_.silent = on;
}

Version Bootloader::bootloaderVersion() const {
  std::lock_guard lock(mutex_);
  return config_.bootloader;
}

Version Bootloader::firmwareVersion() const {
  std::lock_guard lock(mutex_);
  return config_.firmware;
}

std::vector<ProtocolError> Bootloader::ProtocolErrors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::vector<std::string> Bootloader::ProtocolErrorTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& error : errors_) texts.push_back(error.Describe());
  return texts;
}

UpdateState Bootloader::Update() const {
  std::lock_guard lock(mutex_);
  return update_;
}

std::vector<std::uint8_t> Bootloader::Payload() const {
  std::lock_guard lock(mutex_);
  return payload_;
}

std::vector<bool> Bootloader::Verdicts() const {
  std::lock_guard lock(mutex_);
  return verdicts_;
}

std::size_t Bootloader::ReportsReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<CaptureEntry> Bootloader::Capture() const {
  std::lock_guard lock(mutex_);
  return capture_log_;
}

std::vector<DataFrameSeen> Bootloader::DataFramesSeen() const {
  std::lock_guard lock(mutex_);
  return dataFrames_;
}

void Bootloader::SetCaptureEnabled(bool on) {
  std::lock_guard lock(mutex_);
  capture_ = on;
}

// Errors, verdicts and the update state are kept; only the two logs are emptied.
void Bootloader::ClearCapture() {
  std::lock_guard lock(mutex_);
  capture_log_.clear();
  dataFrames_.clear();
}

// Capture() copies the log under the lock, so the writing, which may be slow, runs without holding
// it.
bool Bootloader::WriteCapture(std::ostream& out) const { return sim::WriteCapture(out, Capture()); }

bool Bootloader::WriteCaptureFile(const std::string& path, std::string* error) const {
  return sim::WriteCaptureFile(path, Capture(), error);
}

}  // namespace korrin::sim
