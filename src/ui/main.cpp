// korrin-hid: the program itself. It takes no command line, reads no
// environment of its own and keeps no settings; the window system's own
// variables (the display) are Qt's business, except that a machine without
// a display is told so in one line and pointed to the console program.
#include <QApplication>
#include <cstdio>

#include "platform/hid/hid.h"
#include "platform/window/event_loop_qt.h"
#include "platform/window/qt_display.h"
#include "platform/window/qt_view.h"
#include "ui/korrin_hid_app.h"
#ifdef KORRIN_HAVE_LINUX_HID
#include "platform/hid/linux_backend.h"
#include "ui/device_notice.h"
#endif

int main(int argc, char** argv) {
  // Only the program's name reaches Qt, so that no argument can change it.
  static char fallbackName[] = "korrin-hid";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  constexpr const char* kElsewhere = "on a machine without one, use korrin-hid-console";
  if (korrin::window::WhichDisplay() == korrin::window::Display::kNone) {
    std::fprintf(stderr, "korrin-hid: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); %s\n", kElsewhere);
    return 2;
  }
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  korrin::window::ExitOnUnreachableDisplay("korrin-hid", kElsewhere);
  QApplication application(qtArgc, qtArgv);
  korrin::window::DisplayReached();

#ifdef KORRIN_HAVE_LINUX_HID
  korrin::hid::InstallSystem(
      korrin::hid::MakeLinuxBackend(korrin::ui::LinuxHidOptions(argc > 0 ? argv[0] : nullptr)));
#else
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
#endif
  korrin::window::InstallEventLoop(korrin::window::MakeQtEventLoop());
  korrin::window::SetView(korrin::window::MakeQtView());

  // The framework finds the one application object and runs it. Naming
  // theApp here also makes the linker keep it.
  if (korrin::window::AfxGetApp() != &theApp) return 1;
  const int exitCode = korrin::window::AfxWinMain();
  // The view's widgets go before the application object that they need.
  korrin::window::SetView(nullptr);
  return exitCode;
}
