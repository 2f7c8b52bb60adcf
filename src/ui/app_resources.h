// The program's resources as data, but for the dialog templates
// (dialog_templates.h): the icon IDR_MAINFRAME, the string table and the
// version data.
#pragma once

#include "platform/window/resources.h"

namespace korrin::ui {

// Registers the icon and the strings with the window layer; idempotent.
void EnsureResources();

// IDR_MAINFRAME: a 16 x 16 picture at 32 bits per pixel, drawn here.
korrin::window::Icon DrawMainFrameIcon();

// The executable's version data (what a version resource would carry).
struct VersionData {
  const char* fileDescription;
  const char* fileVersion;     // "1, 0, 0, 1"
  const char* internalName;
  const char* originalFilename;
  const char* productName;
  const char* productVersion;  // "1, 0, 0, 1"
  const char* dottedVersion;   // "1.0.0.1"
};
const VersionData& Version();

}  // namespace korrin::ui
