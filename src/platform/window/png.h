// A picture of the window layer (an icon, a window's capture) as the bytes
// of a PNG file: for the desktop's icon files and the demo's screenshots.
//
// Error convention: an empty result when the pixels could not be
// compressed; nothing here throws. Thread rules: none, it touches no state.
#pragma once

#include <vector>

#include "platform/window/resources.h"

namespace korrin::window {

enum class PngPixels { kRgb, kRgba };

// `picture` at width x height pixels, each taken from the nearest pixel of
// the picture (no smoothing: a 16 x 16 icon stays crisp at 64 x 64).
// kRgb drops the alpha channel.
std::vector<unsigned char> EncodePng(const Icon& picture, int width, int height, PngPixels pixels);

}  // namespace korrin::window
