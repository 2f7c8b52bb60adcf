/*
 * Decides from the environment whether Qt has a display to reach, and turns Qt's fatal start-up
 * failure into one line on standard error plus exit status 2. ExitOnUnreachableDisplay stores the
 * program name and advice in globals and installs a message handler. DisplayReached must follow
 * once the application is constructed, to reinstall the handler that was there before.
 */
#include "platform/window/qt_display.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korrin::window {
namespace {

// A variable set to the empty string counts as unset.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

const char* g_program = nullptr;
const char* g_advice = nullptr;
QtMessageHandler g_previous = nullptr;

// Non-fatal messages are swallowed rather than passed to the previous handler. _Exit ends the
// process without running destructors or exit handlers.
void WhileConnecting(QtMsgType type, const QMessageLogContext&, const QString&) {
  // Warnings about plugins and connections come first; only the toolkit's
  // final word (fatal) is acted on, and in our words.
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "%s: cannot reach %s; %s\n", g_program, DisplayName(), g_advice);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

Display WhichDisplay() {
  if (Set("QT_QPA_PLATFORM")) return Display::kChosenPlatform;
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return Display::kNamed;
  return Display::kNone;
}

// A Wayland display is named in preference to an X one. The static string is rewritten on each
// call, so the returned pointer lasts only until the next call.
const char* DisplayName() {
  static std::string name;
  if (Set("WAYLAND_DISPLAY"))
    name = std::string("the display ") + std::getenv("WAYLAND_DISPLAY");
  else if (Set("DISPLAY"))
    name = std::string("the display ") + std::getenv("DISPLAY");
  else
    name = "a display (none is named)";
  return name.c_str();
}

void ExitOnUnreachableDisplay(const char* program, const char* advice) {
  g_program = program;
  g_advice = advice;
  g_previous = qInstallMessageHandler(WhileConnecting);
}

void DisplayReached() { qInstallMessageHandler(g_previous); }

}  // namespace korrin::window
