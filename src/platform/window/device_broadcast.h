// Device-change events and the broadcast record that comes with a removal
// (WM_DEVICECHANGE's lParam). The layer builds the record; the program reads
// it, from a record whose bytes it cannot trust. Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/definitions.h"

namespace korrin::window {

inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
// Record layout: size (4 bytes, little-endian) at 0, device type at 4,
// reserved at 8, class id (16 bytes) at 12, the zero-terminated interface
// path from offset 28.
inline constexpr std::size_t kBroadcastNameOffset = 28;
std::vector<std::uint8_t> BuildInterfaceBroadcast(std::uint32_t deviceType, const std::string& path);
// Reads a record back: the device type, and the path when the type carries
// one. Never reads past `size` bytes; a record shorter than its header, or a
// name without its terminator inside `size`, yields no path.
struct BroadcastView {
  std::optional<std::uint32_t> deviceType;
  std::optional<std::string> path;
};
BroadcastView ReadBroadcast(const std::uint8_t* record, std::size_t size);

}  // namespace korrin::window
