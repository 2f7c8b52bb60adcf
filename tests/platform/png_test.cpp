// Pictures as PNG files: read back here by a small reader of our own (the
// signature, each chunk's CRC, the header, and the inflated rows), so a
// wrong byte order, channel order, scaling or CRC shows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/png.h"

namespace korrin::window {
namespace {

std::uint32_t Be32(const std::vector<unsigned char>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Decoded {
  std::vector<std::string> chunks;
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> header;  // IHDR's data
  std::vector<unsigned char> rows;    // inflated IDAT
};

// Fails the test on anything a PNG reader would refuse.
Decoded Decode(const std::vector<unsigned char>& png) {
  Decoded d;
  const std::vector<unsigned char> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()));
  std::vector<unsigned char> idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    EXPECT_LE(at + 12 + length, png.size()) << type;
    if (at + 12 + length > png.size()) break;
    const uLong crc = crc32(0L, png.data() + at + 4, 4 + length);
    EXPECT_EQ(Be32(png, at + 8 + length), crc) << type;
    std::vector<unsigned char> data(png.begin() + at + 8, png.begin() + at + 8 + length);
    if (type == "IHDR") d.header = data;
    if (type == "IDAT") idat.insert(idat.end(), data.begin(), data.end());
    d.chunks.push_back(type);
    at += 12 + length;
  }
  if (d.header.size() == 13) {
    d.width = Be32(d.header, 0);
    d.height = Be32(d.header, 4);
  }
  d.rows.resize(1 << 16);
  uLongf size = d.rows.size();
  EXPECT_EQ(uncompress(d.rows.data(), &size, idat.data(), idat.size()), Z_OK);
  d.rows.resize(size);
  return d;
}

// 2 x 2: each pixel of its own colour and alpha.
Icon TwoByTwo() {
  Icon icon;
  icon.width = icon.height = 2;
  icon.argb = {0x80112233, 0xFF445566, 0x00778899, 0x40AABBCC};
  return icon;
}

TEST(Png, RgbaScaledUpRepeatsEachPixelWithItsAlpha) {
  const auto d = Decode(EncodePng(TwoByTwo(), 4, 4, PngPixels::kRgba));
  EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(d.width, 4u);
  EXPECT_EQ(d.height, 4u);
  ASSERT_EQ(d.header.size(), 13u);
  EXPECT_EQ(std::vector<unsigned char>(d.header.begin() + 8, d.header.end()),
            (std::vector<unsigned char>{8, 6, 0, 0, 0}));
  const std::vector<unsigned char> top = {0,    0x11, 0x22, 0x33, 0x80, 0x11, 0x22, 0x33, 0x80,
                                          0x44, 0x55, 0x66, 0xFF, 0x44, 0x55, 0x66, 0xFF};
  const std::vector<unsigned char> bottom = {0,    0x77, 0x88, 0x99, 0x00, 0x77, 0x88, 0x99, 0x00,
                                             0xAA, 0xBB, 0xCC, 0x40, 0xAA, 0xBB, 0xCC, 0x40};
  std::vector<unsigned char> expected;
  for (const auto* row : {&top, &top, &bottom, &bottom}) expected.insert(expected.end(), row->begin(), row->end());
  EXPECT_EQ(d.rows, expected);
}

TEST(Png, RgbAtItsOwnSizeDropsTheAlpha) {
  const auto d = Decode(EncodePng(TwoByTwo(), 2, 2, PngPixels::kRgb));
  EXPECT_EQ(d.width, 2u);
  EXPECT_EQ(d.height, 2u);
  ASSERT_EQ(d.header.size(), 13u);
  EXPECT_EQ(d.header[9], 2) << "colour type RGB";
  EXPECT_EQ(d.rows, (std::vector<unsigned char>{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,  //
                                                0, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}));
}

TEST(Png, AWideCaptureKeepsItsRowsApart) {
  // Not square: a row of the picture must not run into the next.
  Icon capture;
  capture.width = 3;
  capture.height = 1;
  capture.argb = {0xFF010203, 0xFF040506, 0xFF070809};
  const auto d = Decode(EncodePng(capture, 3, 1, PngPixels::kRgb));
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.height, 1u);
  EXPECT_EQ(d.rows, (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace korrin::window
