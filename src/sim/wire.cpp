/*
 * Computes a frame's checksum: 0xFF minus the bytes' sum, wrapping modulo 256.
 */
#include "sim/wire.h"

namespace korrin::sim {

std::uint8_t FrameChecksum(std::span<const std::uint8_t> summed) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : summed) sum = static_cast<std::uint8_t>(sum + byte);
  return static_cast<std::uint8_t>(0xFF - sum);
}

}  // namespace korrin::sim
