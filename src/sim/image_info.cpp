/*
 * Encodes and decodes the image-info bytes in little-endian order, and computes the payload CRC-32
 * through zlib.
 */
#include "sim/image_info.h"

#include <zlib.h>

#include <algorithm>

namespace korrin::sim {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kImageInfoSize> EncodeImageInfo(const ImageInfo& info) {
  std::array<std::uint8_t, kImageInfoSize> bytes{};
  PutLe32(&bytes[0], info.payloadLength);
  PutLe32(&bytes[4], info.payloadCrc32);
  bytes[8] = info.firmwareMinor;
  bytes[9] = info.firmwareMajor;
  return bytes;
}

std::optional<ImageInfo> DecodeImageInfo(std::span<const std::uint8_t, kImageInfoSize> bytes) {
  // Only the reserved bytes are checked; any length, CRC and version values decode.
  if (std::any_of(bytes.begin() + 10, bytes.end(), [](std::uint8_t b) { return b != 0; })) return std::nullopt;
  return ImageInfo{Le32(&bytes[0]), Le32(&bytes[4]), bytes[8], bytes[9]};
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Chunks of at most 2^30 bytes fit in zlib's uInt length, so a payload of any size is summed
    // in pieces. An empty span returns zlib's initial value, 0.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, chunk);
    done += chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace korrin::sim
