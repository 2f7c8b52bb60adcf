// The report descriptors the simulated devices give a kernel: read back as a
// host's HID parser reads them, each report is as long as it must be.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/report_descriptor.h"

namespace korrin::sim {
namespace {

// Report lengths in bytes, the id included, by (main item tag, report id):
// 0x8 input, 0x9 output. Only short items, as a host parser takes them.
std::map<std::pair<int, int>, std::size_t> ReportLengths(const std::vector<std::uint8_t>& d) {
  std::map<std::pair<int, int>, std::size_t> bits;
  std::uint32_t size = 0, count = 0, id = 0;
  for (std::size_t i = 0; i < d.size();) {
    const std::uint8_t prefix = d[i];
    const std::size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
    EXPECT_LE(i + 1 + length, d.size()) << "item at " << i << " runs past the end";
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < length && i + 1 + b < d.size(); ++b) value |= std::uint32_t{d[i + 1 + b]} << (8 * b);
    switch (prefix & 0xFC) {
      case 0x74: size = value; break;
      case 0x94: count = value; break;
      case 0x84: id = value; break;
      case 0x80:
      case 0x90: bits[{prefix >> 4, static_cast<int>(id)}] += std::size_t{size} * count; break;
      default: break;
    }
    i += 1 + length;
  }
  std::map<std::pair<int, int>, std::size_t> bytes;
  for (const auto& [key, b] : bits) bytes[key] = b / 8 + 1;
  return bytes;
}

TEST(ReportDescriptor, InputReportsOfTheLengthAskedAndOutputsOf4096) {
  for (std::size_t input : {std::size_t{4096}, std::size_t{1024}, std::size_t{64}, std::size_t{16}}) {
    const auto lengths = ReportLengths(ReportDescriptorWithInput(input));
    const std::map<std::pair<int, int>, std::size_t> expected = {
        {{0x8, 1}, input}, {{0x9, 1}, 4096}, {{0x9, 2}, 4096}};
    EXPECT_EQ(lengths, expected) << "input report of " << input;
  }
  EXPECT_EQ(ReportDescriptorWithInput(4096), std::vector<std::uint8_t>(kReportDescriptor.begin(), kReportDescriptor.end()));
}

}  // namespace
}  // namespace korrin::sim
