// The wire as the simulated device sees it: the report size, the frame
// layout's constants and the frame checksum.
//
// The device keeps its own copy of the frame layout on purpose, apart from
// the programmer's protocol/frames.h. It is the other end of the wire;
// sharing the programmer's constants would let a mistake in them pass
// unnoticed on both sides.
//
// Error convention: none; constants and a checksum that cannot fail.
// Threads: FrameChecksum is reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korrin::sim {

inline constexpr std::size_t kReportSize = 4096;
using Report = std::array<std::uint8_t, kReportSize>;
// An input report as the device sends it; byte 0 is the report id.
using Answer = Report;

inline constexpr std::uint8_t kCommandReportId = 0x01;
inline constexpr std::uint8_t kDataReportId = 0x02;
inline constexpr std::uint8_t kSync1 = 0x7F;
inline constexpr std::uint8_t kSync2 = 0xA5;
inline constexpr std::uint8_t kEndMarker = 0xFF;
inline constexpr std::uint8_t kReadInfoCommand = 0x00;
inline constexpr std::uint16_t kReadInfoValue = 4;
inline constexpr std::uint8_t kImageInfoCommand = 0x80;
inline constexpr std::uint8_t kDataCommand = 0x81;
inline constexpr std::uint8_t kFinishCommand = 0x82;
inline constexpr std::uint16_t kFinishValueEnd = 0;
inline constexpr std::uint16_t kFinishValueCrc = 3;
inline constexpr std::size_t kImageInfoSize = 16;
inline constexpr std::size_t kPayloadOffset = 7;
// The longest data frame ends on the last byte of the report.
inline constexpr std::uint16_t kMaxDataValue = kReportSize - 9;  // 4087
// A data block's address counts 64-byte units of the payload.
inline constexpr std::uint32_t kAddressUnit = 64;

// 0xFF minus the 8-bit sum of the bytes.
std::uint8_t FrameChecksum(std::span<const std::uint8_t> summed);

}  // namespace korrin::sim
