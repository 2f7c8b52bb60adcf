// korrin-hid.exe: the program itself on Windows: the real dialog (the Win32
// view), the Windows HID backend and the Win32 message loop. Like the Linux
// program it takes no command line and keeps no settings.
#include <memory>

#include "platform/hid/hid.h"
#include "platform/hid/windows_backend.h"
#include "platform/window/event_loop_win32.h"
#include "platform/window/win32_view.h"
#include "platform/window/window.h"
#include "ui/korrin_hid_app.h"

int main() {
  using namespace korrin::window;
  auto loop = MakeWin32EventLoop();
  if (!loop) return 1;
  InstallEventLoop(loop);
  korrin::hid::InstallSystem(korrin::hid::MakeWindowsBackend());
  SetView(MakeWin32View());

  // The framework finds the one application object and runs it. Naming
  // theApp here also makes the linker keep it.
  if (AfxGetApp() != &theApp) return 1;
  const int exitCode = AfxWinMain();
  // The real windows go before the application object that they need.
  SetView(nullptr);
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
  return exitCode;
}
