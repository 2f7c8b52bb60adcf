// The device broadcast record.
#include "platform/window/device_broadcast.h"

#include <cstring>

namespace korrin::window {
namespace {

// Writes `value` little-endian into four bytes the caller has already sized: byte i gets bits 8i
// to 8i+7, so 0x01020304 is stored as 04 03 02 01.
void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

// The zero-filled record leaves the reserved field, the class id and the path's terminator at
// zero. A 3-character path gives 28 + 3 + 1 = 32 bytes, and that total goes into the size field at
// offset 0.
std::vector<std::uint8_t> BuildInterfaceBroadcast(std::uint32_t deviceType, const std::string& path) {
  std::vector<std::uint8_t> record(kBroadcastNameOffset + path.size() + 1, 0);
  PutLe32(record, 0, static_cast<std::uint32_t>(record.size()));
  PutLe32(record, 4, deviceType);
  std::memcpy(record.data() + kBroadcastNameOffset, path.data(), path.size());
  return record;
}

// The stored size field is never read; only the caller's `size` bounds the reads. The type needs 8
// bytes. A path needs the interface type and at least one byte past the header, and its terminator
// is searched only within the bytes that remain.
BroadcastView ReadBroadcast(const std::uint8_t* record, std::size_t size) {
  BroadcastView view;
  if (record == nullptr || size < 8) return view;
  view.deviceType = GetLe32(record + 4);
  if (*view.deviceType != DBT_DEVTYP_DEVICEINTERFACE || size <= kBroadcastNameOffset) return view;
  const auto* name = record + kBroadcastNameOffset;
  const void* end = std::memchr(name, 0, size - kBroadcastNameOffset);
  if (end == nullptr) return view;
  view.path = std::string(reinterpret_cast<const char*>(name),
                          static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - name));
  return view;
}

}  // namespace korrin::window
