// Ctrl+C and Ctrl+Break in a Windows console, taken as SIGINT is on Linux:
// as a request to end the run, which the console's loop then carries out
// between two reports, never in the middle of one.
//
// Windows calls the handler on a thread of its own, so the handler only
// records the request; the loop thread looks at it (StopRequested).
// Every other control event (the console window closed, log-off,
// shut-down) is left to Windows' default handling, which ends the process.
//
// No Windows header here: the window layer's own names for messages and
// commands would meet windows.h's macros in the console's main.
//
// Error convention: InstallConsoleStop is false when Windows refuses the
// handler, with GetLastError's code in *error. Threads: any thread.
#pragma once

namespace korrin::console {

// What the handler given to SetConsoleCtrlHandler does with a control event
// (CTRL_C_EVENT and so on): true (handled, the process goes on) for Ctrl+C
// and Ctrl+Break, which also set the request; false for the others.
bool HandleConsoleControl(unsigned long event);

[[nodiscard]] bool InstallConsoleStop(unsigned long* error);
[[nodiscard]] bool StopRequested();
// For tests: forget a request.
void ForgetStopRequest();

}  // namespace korrin::console
