// Writes the program's icon IDR_MAINFRAME as PNG files for the desktop:
// NAME-SIZE.png in OUTDIR for each size, scaled up without smoothing so the
// 16 x 16 picture stays crisp.
//
//   korrin-icon-export OUTDIR NAME SIZE...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/png.h"
#include "ui/app_resources.h"

namespace {

bool WritePng(const std::string& path, const korrin::window::Icon& icon, int size) {
  const auto png = korrin::window::EncodePng(icon, size, size, korrin::window::PngPixels::kRgba);
  if (png.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTDIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  const korrin::window::Icon icon = korrin::ui::DrawMainFrameIcon();
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const std::string path = std::string(argv[1]) + "/" + argv[2] + "-" + argv[i] + ".png";
    if (size < icon.width || size % icon.width != 0 || !WritePng(path, icon, size)) {
      std::fprintf(stderr, "%s: cannot write %s at %s pixels\n", argv[0], path.c_str(), argv[i]);
      return 1;
    }
  }
  return 0;
}
