// Whether the Qt view can show a window: decided before Qt would give up
// with an abort of its own ("Reinstalling the application may fix
// this problem"), so that a machine without a display gets one line that
// says what to do instead.
//
// Error convention: nothing here fails; an unreachable display ends the
// process with status 2. Thread rules: the main thread, before and while the
// application object is constructed.
#pragma once

namespace korrin::window {

enum class Display {
  kChosenPlatform,  // QT_QPA_PLATFORM names the toolkit's platform (offscreen among them)
  kNamed,           // DISPLAY or WAYLAND_DISPLAY names a display
  kNone,            // nothing names one
};
Display WhichDisplay();

// What names the display, for a message: "the display :0", "no display".
const char* DisplayName();

// From now until DisplayReached(), the toolkit's own messages are held
// back; should it fail to reach the display, the program writes
// "PROGRAM: cannot reach DISPLAY-NAME; ADVICE" on standard error and exits
// with status 2.
void ExitOnUnreachableDisplay(const char* program, const char* advice);
void DisplayReached();

}  // namespace korrin::window
