// The program's two dialog templates, as a resource script would hold them:
// the main window IDD_MAIN_DIALOG with its ten controls, and the About box
// IDD_ABOUTBOX. Positions and sizes are in dialog units; template order is
// tab order.
#pragma once

#include <string>

#include "platform/window/resources.h"

namespace korrin::ui {

const korrin::window::DialogTemplate& MainDialogTemplate();
const korrin::window::DialogTemplate& AboutDialogTemplate();

// The About box's second line: the product name and the dotted version.
std::string AboutSecondLine();

}  // namespace korrin::ui
