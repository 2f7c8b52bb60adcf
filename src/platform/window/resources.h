// Templates and resources: what a resource script holds, as data. Dialog
// templates with their controls (in dialog units), icons and string
// resources, and the conversion of dialog units into pixels.
//
// Error convention: a missing resource is a null icon or an empty string,
// never an error. Resources may be registered and loaded from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/definitions.h"

namespace korrin::window {

// Templates: dialogs and their controls as data, in dialog units.
struct ControlTemplate {
  int id = -1;
  std::string className;  // "BUTTON", "LISTBOX", "COMBOBOX", "EDIT", "STATIC", "msctls_progress32"
  std::string caption;
  int x = 0, y = 0, cx = 0, cy = 0;
  UINT style = 0;
  UINT exStyle = 0;
  int iconResource = 0;  // SS_ICON statics: the icon's resource id
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string fontName;
  int pointSize = 8;
  int fontWeight = FW_DONTCARE;
  bool fontItalic = false;
  int charSet = DEFAULT_CHARSET;
  UINT style = 0;
  UINT exStyle = 0;
  std::vector<ControlTemplate> controls;  // template order is tab order
};

// Icons and string resources. The program registers its resources once; the
// layer hands them out as the window system would.
//
// An icon: 32-bit pixels, 0xAARRGGBB, not premultiplied, row by row.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
};
using HICON = const Icon*;
using HCURSOR = HICON;

void RegisterIconResource(int id, Icon image);
// The icon with resource number `id` at the large-icon size
// (GetSystemMetrics(SM_CXICON) square), scaled from the registered image;
// null when there is none. The pointer stays valid for the whole process.
HICON LoadIcon(int id);
// The registered image itself, at its own size; null when there is none.
const Icon* IconResourceImage(int id);
void RegisterStringResource(UINT id, std::string text);
// Empty when the string resource does not exist.
std::string LoadString(UINT id);
// The string resource of the application's title, looked up by
// ApplicationName().
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

// Font metrics of a dialog font, from which dialog units become pixels.
struct FontMetrics {
  int averageCharWidth = 6;  // of the dialog font, in pixels
  int charHeight = 13;
};
// x = units * averageCharWidth / 4, y = units * charHeight / 8, rounded to
// the nearest pixel, as the window system converts dialog units.
Rect DialogUnitsToPixels(const FontMetrics& metrics, int x, int y, int cx, int cy);

}  // namespace korrin::window
