// The window layer's view on Win32: each dialog is a real dialog, made from
// an in-memory extended dialog template built from the dialog's template
// data, so that the window system itself turns dialog units into pixels.
// Its controls are the system's own; they mirror the models and report the
// operator's input back to them, as the Qt view does. The window menu is
// the system menu, message boxes and the file dialog are the system's.
//
// Error convention: a window that cannot be made leaves the dialog
// headless (the models keep working); nothing throws. User-interface thread
// only, with the Win32 event loop installed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window/view.h"

namespace korrin::window {

std::shared_ptr<View> MakeWin32View();

// The real window of a dialog (an HWND) or, with `id`, of one of its
// controls; 0 when there is none. For tests and screenshots.
std::uintptr_t Win32WindowOf(CDialog& dialog, int id = 0);

// The whole window of a dialog as the system draws it (frame and caption
// included), into `picture` (its pixels opaque); false when it has no
// window or it could not be drawn. Wine 8 draws only the dialog's face
// here, none of its controls.
bool Win32CaptureWindow(CDialog& dialog, Icon* picture);

}  // namespace korrin::window
