// The image-info convention of the images this project generates.
//
// The 16 bytes of image info are opaque to the programmer, which sends them
// as they stand in the image file. Images that this project generates fill
// them so that the simulated device can check what it got:
//   bytes 0-3  payload length, bytes 4-7 CRC-32 (IEEE, as zlib's crc32) of
//   the payload, byte 8 firmware minor, byte 9 firmware major, 10-15 zero;
//   little-endian.
//
// Error convention: DecodeImageInfo returns an empty optional for bytes that
// do not follow the convention; the other calls cannot fail. Nothing throws.
// Threads: every function is reentrant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/wire.h"

namespace korrin::sim {

// A major.minor version, as the image info and the device's answers carry it.
struct Version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  bool operator==(const Version&) const = default;
};

struct ImageInfo {
  std::uint32_t payloadLength = 0;
  std::uint32_t payloadCrc32 = 0;
  std::uint8_t firmwareMinor = 0;
  std::uint8_t firmwareMajor = 0;
  bool operator==(const ImageInfo&) const = default;
};
std::array<std::uint8_t, kImageInfoSize> EncodeImageInfo(const ImageInfo& info);
// Empty when bytes 10-15 are not zero: then the bytes do not follow the
// convention and the device cannot check the payload against them.
std::optional<ImageInfo> DecodeImageInfo(std::span<const std::uint8_t, kImageInfoSize> bytes);

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace korrin::sim
