/*
 * Builds the program's version data once from the version macros, and registers the main icon and
 * the About menu string with the window layer once per process.
 */
#include "ui/app_resources.h"

#include <mutex>

#include "ui/resource.h"
#include "ui/version_info.h"

namespace korrin::ui {

using namespace korrin::window;

const VersionData& Version() {
  static const VersionData v{KORRIN_FILE_DESCRIPTION, KORRIN_FILE_VERSION_TEXT, KORRIN_INTERNAL_NAME,
                             KORRIN_ORIGINAL_FILENAME, KORRIN_PRODUCT_NAME,   KORRIN_PRODUCT_VERSION_TEXT,
                             KORRIN_DOTTED_VERSION};
  return v;
}

void EnsureResources() {
  static std::once_flag once;
  // call_once keeps repeated or concurrent calls from registering anything twice.
  std::call_once(once, [] {
    RegisterIconResource(IDR_MAINFRAME, DrawMainFrameIcon());
    RegisterStringResource(IDS_ABOUTBOX, "&About Korrin_HID...");
  });
}

}  // namespace korrin::ui
