/*
 * One process-wide atomic flag links the control handler, which Windows runs on its own thread, to
 * the loop that polls StopRequested and to tests that clear it.
 */
#include "console/console_stop_win32.h"

#include <windows.h>

#include <atomic>

namespace korrin::console {
namespace {

std::atomic<bool> g_stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event) { return HandleConsoleControl(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleControl(unsigned long event) {
  // Returning false hands other events on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return false;
  g_stopRequested.store(true);
  return true;
}

bool InstallConsoleStop(unsigned long* error) {
  if (::SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) return true;
  *error = ::GetLastError();
  return false;
}

bool StopRequested() { return g_stopRequested.load(); }

void ForgetStopRequest() { g_stopRequested.store(false); }

}  // namespace korrin::console
