// Resources (icons, strings), system metrics and dialog units.
#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/window/definitions.h"
#include "platform/window/resources.h"

namespace korrin::window {
namespace {

// One mutex guards all four maps. `images` holds each registered picture by id. `loaded` points at
// the scaled copy already handed out for an id. `strings` holds the text resources.
struct Resources {
  std::mutex mutex;
  std::unordered_map<int, Icon> images;
  // A cache into `handedOut`: RegisterIconResource erases the id's entry so the next LoadIcon
  // scales afresh, while the older copy stays in `handedOut`.
  std::unordered_map<int, Icon*> loaded;
  // Handed-out icons live for the whole process, even when an id is
  // registered again: HICON values must never dangle.
  std::list<Icon> handedOut;
  std::unordered_map<UINT, std::string> strings;
};

Resources& TheResources() {
  static Resources resources;
  return resources;
}

// Nearest-neighbour scaling keeps a small pixel-art icon crisp, as the
// window system's stretch of a 16 x 16 image to the large-icon size does.
Icon Scaled(const Icon& image, int size) {
  Icon out;
  out.width = size;
  out.height = size;
  out.argb.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  // An image with a non-positive size, or fewer pixels than width × height, yields a size × size
  // picture of zero pixels, which have alpha 0.
  if (image.width <= 0 || image.height <= 0 ||
      image.argb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return out;
  }
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Integer division keeps sx below image.width. Example, 16 → 32: x = 0 and 1 give sx = 0,
      // and x = 31 gives 31 * 16 / 32 = 15, so each source pixel fills two columns.
      const int sx = x * image.width / size;
      const int sy = y * image.height / size;
      out.argb[static_cast<std::size_t>(y * size + x)] = image.argb[static_cast<std::size_t>(sy * image.width + sx)];
    }
  }
  return out;
}

}  // namespace

void RegisterIconResource(int id, Icon image) {
  Resources& r = TheResources();
  std::lock_guard lock(r.mutex);
  r.images[id] = std::move(image);
  r.loaded.erase(id);
}

HICON LoadIcon(int id) {
  Resources& r = TheResources();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loaded.find(id); it != r.loaded.end()) return it->second;
  auto image = r.images.find(id);
  if (image == r.images.end()) return nullptr;
  // Scaled to 32, the fixed SM_CXICON value. A std::list never moves its elements on push_back, so
  // the address taken next stays valid.
  r.handedOut.push_back(Scaled(image->second, GetSystemMetrics(SM_CXICON)));
  Icon* icon = &r.handedOut.back();
  r.loaded[id] = icon;
  return icon;
}

const Icon* IconResourceImage(int id) {
  Resources& r = TheResources();
  std::lock_guard lock(r.mutex);
  auto it = r.images.find(id);
  // The pointer is the map's own element; registering the same id again move-assigns new contents
  // into that element.
  return it == r.images.end() ? nullptr : &it->second;
}

void RegisterStringResource(UINT id, std::string text) {
  Resources& r = TheResources();
  std::lock_guard lock(r.mutex);
  r.strings[id] = std::move(text);
}

std::string LoadString(UINT id) {
  Resources& r = TheResources();
  std::lock_guard lock(r.mutex);
  auto it = r.strings.find(id);
  // Returned by copy, so the caller keeps nothing that the lock guards.
  return it == r.strings.end() ? std::string() : it->second;
}

// Fixed values with no device query: 32 for large icons, 16 for small ones, 0 for any other index.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

// The product is formed in 64 bits, so two ints cannot overflow it; a zero denominator gives -1.
// Example: MulDiv(3, 6, 4) gives (18 + 2) / 4 = 5, and MulDiv(-3, 6, 4) gives -5.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
  // Rounds half away from zero.
  const bool negative = (product < 0) != (denominator < 0);
  const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// Width and height are converted on their own and added to the converted origin. Example with the
// defaults (6, 13): x = 10 gives 15 px, and y = 10 gives 130 / 8 = 16.25, which rounds to 16.
Rect DialogUnitsToPixels(const FontMetrics& metrics, int x, int y, int cx, int cy) {
  const int left = MulDiv(x, metrics.averageCharWidth, 4);
  const int top = MulDiv(y, metrics.charHeight, 8);
  return {left, top, left + MulDiv(cx, metrics.averageCharWidth, 4), top + MulDiv(cy, metrics.charHeight, 8)};
}

}  // namespace korrin::window
