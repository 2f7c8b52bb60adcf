// The bootloader's frames: the layout every report shares, the builders of
// the frames the programmer sends, and the decoders of the answers it reads.
// Pure: no state, no I/O, no clock. The channel that sends these frames is
// HID_COMM in protocol/hid_comm.h.
//
// Error convention: a builder that can refuse its input returns false and
// leaves the report untouched; the others cannot fail. Decoders read fixed
// offsets of a whole 4096-byte answer and cannot fail. Nothing here throws,
// logs or allocates (the version texts of DecodeVersions excepted).
//
// Threads: every function is reentrant; calls on different reports may run
// on any threads at once.
//
// Frame layout (every report is 4096 bytes, little-endian fields):
//   0 report id (1 command, 2 data) | 1 0x7F | 2 0xA5 | 3 answer flag |
//   4 command | 5-6 value | 7.. payload (n bytes) | 7+n checksum | 8+n 0xFF |
//   zero to the end.
// The checksum is 0xFF minus the 8-bit sum of bytes 3 .. 6+n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hid/hid.h"

namespace korrin::protocol {

inline constexpr std::size_t kReportSize = hid::kReportSize;
inline constexpr std::uint8_t kCommandReportId = 0x01;
inline constexpr std::uint8_t kDataReportId = 0x02;
inline constexpr std::uint8_t kSync1 = 0x7F;
inline constexpr std::uint8_t kSync2 = 0xA5;
inline constexpr std::uint8_t kEndMarker = 0xFF;

inline constexpr std::uint8_t kCmdReadInfo = 0x00;
inline constexpr std::uint16_t kReadInfoValue = 4;
inline constexpr std::uint8_t kCmdImageInfo = 0x80;
inline constexpr std::uint8_t kCmdDataBlock = 0x81;
inline constexpr std::uint8_t kCmdFinish = 0x82;  // value 0: end; value 3: CRC check request
inline constexpr std::uint16_t kFinishValueEnd = 0;
inline constexpr std::uint16_t kFinishValueCrc = 3;

inline constexpr std::size_t kImageInfoSize = 16;
inline constexpr std::size_t kPayloadOffset = 7;
// L + 2 may be at most 4087, so the longest data frame ends at offset 4095.
inline constexpr std::uint32_t kMaxDataLength = 4085;

// 0xFF minus the 8-bit sum of `count` bytes.
[[nodiscard]] std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count);

// Each builder writes the whole report: the frame, then zeros to offset 4095,
// whatever the report held before.
// Data frame (report id 2): false, report untouched, when length > 4085 or
// when data is null with a nonzero length. Only the low 16 bits of the
// address are sent.
[[nodiscard]] bool BuildDataFrame(hid::Report report, std::uint8_t command, std::uint32_t length, std::uint32_t address,
                                  const std::uint8_t* data);
void BuildImageInfoFrame(hid::Report report, const std::uint8_t* imageInfo16);
void BuildFinishFrame(hid::Report report);
void BuildCrcRequestFrame(hid::Report report);
void BuildReadRequestFrame(hid::Report report, std::uint8_t command, std::uint16_t value);

// Answers: the program looks at bytes 7 to 10 only, and checks nothing else
// (not the report id, the sync bytes nor any checksum).
[[nodiscard]] bool DecodeCrcVerdict(const std::uint8_t* answer4096);
struct Versions {
  std::string bootloader;  // byte 8 "." byte 7
  std::string firmware;    // byte 10 "." byte 9
};
[[nodiscard]] Versions DecodeVersions(const std::uint8_t* answer4096);

}  // namespace korrin::protocol
