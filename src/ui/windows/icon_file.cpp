// Writes the program's icon IDR_MAINFRAME as a Windows icon file for the
// resource compiler: one 32-bit image per size, scaled up without smoothing
// so the 16 x 16 picture stays crisp, at the sizes of the desktop icons.
//
//   korrin-icon-file OUT.ico SIZE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/app_resources.h"

namespace {

void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A BITMAPINFOHEADER image of twice the height (colour, then the mask),
// rows from the bottom up; the mask is all clear: the alpha channel rules.
std::vector<unsigned char> Image(const korrin::window::Icon& icon, int size) {
  std::vector<unsigned char> out;
  const int maskStride = ((size + 31) / 32) * 4;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(size));
  Put32(out, static_cast<std::uint32_t>(size * 2));
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<std::uint32_t>(size * size * 4 + maskStride * size));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      Put32(out, icon.argb[static_cast<std::size_t>((y * icon.height / size) * icon.width + x * icon.width / size)]);
    }
  }
  out.insert(out.end(), static_cast<std::size_t>(maskStride * size), 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: korrin-icon-file OUT.ico SIZE...\n");
    return 2;
  }
  const korrin::window::Icon icon = korrin::ui::DrawMainFrameIcon();
  std::vector<std::vector<unsigned char>> images;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size > 256) {
      std::fprintf(stderr, "korrin-icon-file: bad size %s\n", argv[i]);
      return 2;
    }
    sizes.push_back(size);
    images.push_back(Image(icon, size));
  }
  std::vector<unsigned char> file;
  Put16(file, 0);
  Put16(file, 1);  // an icon
  Put16(file, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    file.push_back(static_cast<unsigned char>(sizes[i] == 256 ? 0 : sizes[i]));
    file.push_back(static_cast<unsigned char>(sizes[i] == 256 ? 0 : sizes[i]));
    file.push_back(0);  // no palette
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, static_cast<std::uint32_t>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "korrin-icon-file: cannot write %s\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
