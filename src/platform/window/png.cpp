/*
 * Encodes an Icon as the bytes of a complete PNG file: each output pixel takes the nearest source
 * pixel, and the rows are deflated with zlib. The result is the signature followed by IHDR, IDAT
 * and IEND chunks. Chunk frames each one as a big-endian length, type, data and CRC, with PutBe32
 * writing every 32-bit field. The only failure is compression, which yields an empty vector.
 */
#include "platform/window/png.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace korrin::window {
namespace {

// Writes the most significant byte first, as PNG requires; 13 becomes 00 00 00 0D.
void PutBe32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length counts only the data, while the CRC covers the four type bytes plus the data. That is
// why start is taken after the length has been written.
void Chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  PutBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBe32(png, static_cast<std::uint32_t>(crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start))));
}

}  // namespace

std::vector<unsigned char> EncodePng(const Icon& picture, int width, int height, PngPixels pixels) {
  const bool alpha = pixels == PngPixels::kRgba;
  // Each row is one filter byte plus 3 or 4 bytes a pixel; 16 RGBA pixels make 16 * 4 + 1 = 65
  // bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3) + 1;
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(height) * rowBytes);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // the row's filter: none
    for (int x = 0; x < width; ++x) {
      // Nearest-pixel sampling: a 16-wide picture drawn 64 wide reads source column 37 * 16 / 64 =
      // 9 for output column 37.
      const std::uint32_t p = picture.argb[static_cast<std::size_t>((y * picture.height / height) * picture.width +
                                                                    x * picture.width / width)];
      // The ARGB word is split into PNG's R, G, B order, with alpha last when it is kept.
      raw.push_back(static_cast<unsigned char>(p >> 16));
      raw.push_back(static_cast<unsigned char>(p >> 8));
      raw.push_back(static_cast<unsigned char>(p));
      if (alpha) raw.push_back(static_cast<unsigned char>(p >> 24));
    }
  }
  // The buffer is sized to zlib's worst case and then trimmed to the real compressed size.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  packed.resize(packedSize);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  // 8 bits a sample, RGB(A), deflate, no filter set, no interlace.
  header.insert(header.end(), {8, static_cast<unsigned char>(alpha ? 6 : 2), 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace korrin::window
