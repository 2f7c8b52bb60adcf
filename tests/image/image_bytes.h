// Image files for the image tests, with contents that show a mistake.
#pragma once

#include <cstdint>
#include <vector>

namespace korrin::testing {

// An image file's bytes: the version word's bytes 2 (minor) and 3 (major),
// 16 bytes of image info counting up from `infoSeed`, and a payload of
// `payloadLength` bytes whose byte k is (k * 7 + 3) mod 251, so that a block
// cut at the wrong offset shows.
inline std::vector<std::uint8_t> ImageBytes(std::uint32_t payloadLength, std::uint8_t major = 1, std::uint8_t minor = 0,
                                            std::uint8_t infoSeed = 0xA0) {
  std::vector<std::uint8_t> bytes(196 + static_cast<std::size_t>(payloadLength), 0xEE);
  bytes[0] = 0x34;
  bytes[1] = 0x12;
  bytes[2] = minor;
  bytes[3] = major;
  for (std::size_t i = 0; i < 16; ++i) bytes[44 + i] = static_cast<std::uint8_t>(infoSeed + i);
  for (std::uint32_t k = 0; k < payloadLength; ++k) bytes[196 + k] = static_cast<std::uint8_t>((k * 7u + 3u) % 251u);
  return bytes;
}

}  // namespace korrin::testing
