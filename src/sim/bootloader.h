// The simulated bootloader device: a faithful peer of the programmer, not a
// mock. It checks every output report against the frame layout (sim/wire.h),
// keeps the image it is sent, answers version and CRC requests as the device
// does and reaches its own CRC verdict from the image info (sim/image_info.h).
// It records every report in the capture format (sim/capture.h). It knows
// nothing of any transport: Device (sim/device.h) adds the link between host
// and device, and the in-process HID backend (sim/hid_backend.h) and a uhid
// emulator feed it reports and carry its answers.
//
// Error convention: the device never fails a call. What a host does wrong is
// recorded, as readable texts, in ProtocolErrors() (frame layout) and
// Update().problems (order of the update), and shows in the next CRC verdict.
// Nothing here throws.
//
// Threads: every member function may be called from any thread; the object
// serialises its own state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/capture.h"
#include "sim/image_info.h"
#include "sim/wire.h"

namespace korrin::sim {

// What a data frame carried, as the device read it.
struct DataFrameSeen {
  std::uint16_t address = 0;
  std::uint32_t length = 0;  // image data bytes, without the address
  bool operator==(const DataFrameSeen&) const = default;
};

struct BootloaderConfig {
  Version bootloader{2, 0};
  Version firmware{1, 0};  // what the device reports before any update
  // Faults that live in the device itself, so that they hold over any
  // transport.
  bool negativeVerdict = false;  // every CRC verdict is 0
  bool silent = false;           // takes every report, answers none
};

// One frame-layout deviation. `offset` counts from the report's byte 0 and
// is empty for faults of the whole report (its length).
struct ProtocolError {
  std::size_t report = 0;  // ordinal of the report received, from 1
  std::optional<std::size_t> offset;
  std::string text;
  // "report 5, offset 1: first sync byte is 0x00, expected 0x7F"
  std::string Describe() const;
};

// The update the device is in, for tests and the demo to inspect.
struct UpdateState {
  bool started = false;  // an image info arrived
  bool ended = false;    // then the end frame
  bool inOrder = true;   // every data block continued where the last ended
  std::uint32_t contiguousBytes = 0;  // payload received in order from 0
  std::optional<ImageInfo> announced;  // decoded image info, if it follows the convention
  std::array<std::uint8_t, kImageInfoSize> imageInfoBytes{};
  std::vector<std::string> problems;  // why the update would not pass, besides protocol errors
};

class Bootloader {
 public:
  explicit Bootloader(BootloaderConfig config = {});

  // Takes one output report, as the host wrote it (byte 0 the report id),
  // and returns the input report the device sends in reply, if any. A report
  // that deviates from the frame layout in any way is recorded and not
  // acted on: the device cannot trust any of its bytes.
  std::optional<Answer> HandleOutputReport(std::span<const std::uint8_t> report);

  // Faults that may be switched while the device runs.
  void SetNegativeVerdict(bool on);
  void SetSilent(bool on);

  Version bootloaderVersion() const;
  Version firmwareVersion() const;
  std::vector<ProtocolError> ProtocolErrors() const;
  std::vector<std::string> ProtocolErrorTexts() const;  // each Describe()d
  UpdateState Update() const;
  // Payload bytes of the current update, each at 64 x its block's address;
  // bytes between blocks that never came are zero.
  std::vector<std::uint8_t> Payload() const;
  // The verdicts sent so far, in order.
  std::vector<bool> Verdicts() const;
  std::size_t ReportsReceived() const;

  std::vector<CaptureEntry> Capture() const;
  // Well-formed data frames in order of arrival, recorded while capture is on.
  std::vector<DataFrameSeen> DataFramesSeen() const;
  void SetCaptureEnabled(bool on);  // on by default; off for long benchmark runs
  void ClearCapture();
  // The capture as sim/capture.h writes it: WriteCapture and WriteCaptureFile
  // there, on Capture().
  [[nodiscard]] bool WriteCapture(std::ostream& out) const;
  [[nodiscard]] bool WriteCaptureFile(const std::string& path, std::string* error) const;

 private:
  struct Frame {
    std::uint8_t reportId;
    std::uint8_t flag;
    std::uint8_t command;
    std::uint16_t value;
    std::span<const std::uint8_t> payload;
  };
  // Records every deviation and returns the frame when there is none.
  std::optional<Frame> Check(std::span<const std::uint8_t> report);
  void Error(std::optional<std::size_t> offset, std::string text);
  std::optional<Answer> Act(const Frame& frame);
  bool Verdict();
  Answer MakeAnswer(std::uint8_t command, std::span<const std::uint8_t> payload) const;
  void Record(CaptureEntry::Direction direction, std::span<const std::uint8_t> bytes);

  mutable std::mutex mutex_;
  BootloaderConfig config_;
  std::size_t received_ = 0;
  std::vector<ProtocolError> errors_;
  // A deviation makes the next verdict negative, whatever update it fell in.
  bool errorSinceVerdict_ = false;
  UpdateState update_;
  std::vector<std::uint8_t> payload_;
  std::vector<bool> verdicts_;
  bool capture_ = true;
  std::vector<CaptureEntry> capture_log_;
  std::vector<DataFrameSeen> dataFrames_;
};

}  // namespace korrin::sim
