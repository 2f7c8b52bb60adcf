// The window layer's event loop on the Win32 message loop (target
// korrin_event_loop_win32).
//
// The loop's thread is the thread that called MakeWin32EventLoop. The loop
// owns a message-only window there (it needs no display): a wake-up is a
// message posted to it, a timer is SetTimer on it, a modal run and
// RunUntilQuit are GetMessage loops that dispatch every message of the
// thread (a key for a dialog's control through IsDialogMessage first, as a
// dialog box's own loop does, so that Tab, Shift+Tab, Enter and Escape work
// in the modeless dialogs of the view), and Quit is PostQuitMessage. So every message loop on that thread
// (a message box's, a dialog box's) dispatches the layer's timers and
// wake-ups as well, and a modal run that meets WM_QUIT posts it again and
// returns, as Windows' own modal loops do, so that the outermost loop ends.
// Timers have the system timer's resolution (about 15 ms).
#pragma once

#include <memory>

#include "platform/window/event_loop.h"

namespace korrin::window {

// Null when the window cannot be made.
std::shared_ptr<EventLoop> MakeWin32EventLoop();

}  // namespace korrin::window
