// The HID report descriptor of the simulated bootloader, the same on every
// transport that presents it to a kernel (uhid, a USB gadget).
//
// Error convention: none; a constant.
// Threads: read-only data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korrin::sim {

// One vendor collection: a numbered input report (id 1) and numbered output
// reports 1 (commands) and 2 (data), each 4095 bytes after the id, so every
// report is 4096 bytes, the largest uhid carries.
inline constexpr std::array<std::uint8_t, 34> kReportDescriptor = {
    0x06, 0x00, 0xFF,  // usage page: vendor 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8
    0x96, 0xFF, 0x0F,  //   report count 4095
    0x85, 0x01,        //   report id 1
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input: data, variable, absolute
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output: data, variable, absolute
    0x85, 0x02,        //   report id 2
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output: data, variable, absolute
    0xC0,              // end collection
};

// The same collection with an input report of `inputReportSize` bytes, the
// id included, and the output reports as above: a device that answers in
// short reports. 2 to 4096.
inline std::vector<std::uint8_t> ReportDescriptorWithInput(std::size_t inputReportSize) {
  const auto* d = kReportDescriptor.data();
  if (inputReportSize == 4096) return {d, d + kReportDescriptor.size()};
  const std::size_t count = inputReportSize - 1;
  // Up to the report count; a count of its own for the input item (the
  // report id, its usage and the item); 4095 again for the outputs.
  std::vector<std::uint8_t> out(d, d + 14);
  out.insert(out.end(), {0x96, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
  out.insert(out.end(), d + 17, d + 23);
  out.insert(out.end(), {0x96, 0xFF, 0x0F});
  out.insert(out.end(), d + 23, d + kReportDescriptor.size());
  return out;
}

}  // namespace korrin::sim
