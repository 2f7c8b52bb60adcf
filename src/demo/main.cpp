// korrin-hid-demo: the program itself, on a simulated HID bus, with a
// scenario that plugs devices in and pulls them out in turn, so that the
// whole job can be watched without hardware.
//
// With a display it opens the window and leaves it open at the end. Without
// one (or with --offscreen) it runs offscreen, mirrors every log line to
// standard output, writes a picture of the window at the end and exits: 0
// when the log is what the scenario leads to, 1 when it is not or its output
// could not be written, 2 when it cannot start.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/scenario.h"
#include "platform/files.h"
#include "platform/hid/hid.h"
#include "platform/window/event_loop_qt.h"
#include "platform/window/qt_display.h"
#include "platform/window/qt_view.h"
#include "platform/window/window.h"
#include "sim/hid_backend.h"
#include "sim/image_gen.h"
#include "ui/korrin_hid_app.h"
#include "ui/korrin_hid_dlg.h"

namespace {

constexpr const char* kUsage =
    "usage: korrin-hid-demo [--fast] [--offscreen] [--screenshot FILE]\n"
    "\n"
    "Runs the programmer on simulated devices: it writes its demo image under\n"
    "the program's default image name into the current folder, then plugs\n"
    "devices in and pulls them out in turn while the program finds, programs\n"
    "and forgets them. A file of that name that is not the demo's image is\n"
    "never overwritten: the demo refuses to start instead.\n"
    "\n"
    "  --fast             no bus delay and no pauses (for tests)\n"
    "  --offscreen        draw the window offscreen even with a display\n"
    "  --screenshot FILE  where to write the picture of the window at the end\n"
    "                     (default: korrin-hid-demo.png in the current folder)\n"
    "\n"
    "Without a display (no DISPLAY or WAYLAND_DISPLAY), or with --offscreen,\n"
    "the window is drawn offscreen, every log line is printed and the program\n"
    "exits at the end. Exit status: 0 when the log is as expected; 1 when it\n"
    "is not, or the log or the picture could not be written; 2 when the demo\n"
    "cannot start (wrong arguments, a display that cannot be reached, an image\n"
    "or picture name it may not write).\n";

constexpr const char* kProgram = "korrin-hid-demo";

// The demo's output is read by people and tests; losing it is said once.
bool OutputWritten(bool& lost) {
  korrin::platform::FileError error;
  if (korrin::platform::FinishStandardOutput(&error)) return true;
  if (!lost) std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram, error.Reason().c_str());
  lost = true;
  return false;
}

// The picture is drawn into a private folder and then written whole under
// its name, so that a failure says why and leaves no partial picture.
bool WriteScreenshot(CKorrin_HIDDlg& dialog, const std::string& scratch, const std::string& screenshot) {
  using namespace korrin::platform;
  const std::string drawn = scratch + "/screenshot.png";
  if (!korrin::window::RenderDialogToPng(dialog, drawn)) {
    std::fprintf(stderr, "%s: could not draw the window for the screenshot\n", kProgram);
    return false;
  }
  FileError error;
  auto picture = ReadOnlyFile::Open(drawn, &error);
  std::vector<std::uint8_t> bytes(picture ? picture->Length() : 0);
  std::string readError;
  if (!picture || !picture->ReadAt(0, bytes, &readError)) {
    std::fprintf(stderr, "%s: could not read back the screenshot drawn in %s: %s\n", kProgram, drawn.c_str(),
                 picture ? readError.c_str() : error.Reason().c_str());
    return false;
  }
  picture.reset();
  std::filesystem::remove(drawn);
  if (!WriteWholeFile(screenshot, bytes, Existing::kReplace, &error)) {
    std::fprintf(stderr, "%s: cannot write the screenshot %s: %s\n", kProgram, screenshot.c_str(),
                 error.Reason().c_str());
    return false;
  }
  return true;
}

// Prints the log lines the window has gained since the last call.
class LogMirror {
 public:
  // False once standard output has lost a line.
  bool Flush(CKorrin_HIDDlg& dialog) {
    const int count = dialog.m_LogList.GetCount();
    for (; printed_ < count; ++printed_) std::printf("%s\n", dialog.m_LogList.GetText(printed_).c_str());
    return OutputWritten(lost_);
  }
  bool lost() const { return lost_; }

 private:
  int printed_ = 0;
  bool lost_ = false;
};

std::vector<std::string> LogOf(CKorrin_HIDDlg& dialog) {
  std::vector<std::string> lines;
  for (int i = 0; i < dialog.m_LogList.GetCount(); ++i) lines.push_back(dialog.m_LogList.GetText(i));
  return lines;
}

struct Settings {
  korrin::demo::Options options;
  bool offscreen = false;
  std::string screenshot = "korrin-hid-demo.png";
};

int Run(bool display, const Settings& settings, const std::string& scratch) {
  const korrin::demo::Options& options = settings.options;
  const std::string& screenshot = settings.screenshot;
  static char name[] = "korrin-hid-demo";
  int qtArgc = 1;
  char* qtArgv[] = {name, nullptr};
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  korrin::window::ExitOnUnreachableDisplay(kProgram, "run korrin-hid-demo --offscreen to run without one");
  QApplication application(qtArgc, qtArgv);
  korrin::window::DisplayReached();

  auto bus = korrin::hid::sim::SimBus::Create();
  korrin::hid::InstallSystem(bus);
  korrin::window::InstallEventLoop(korrin::window::MakeQtEventLoop());
  korrin::window::SetView(korrin::window::MakeQtView());

  if (!korrin::demo::PlaceDemoImage(kProgram)) return 2;

  korrin::demo::Scenario scenario(bus, options);
  LogMirror mirror;
  QTimer mirrorTimer;
  bool started = false;
  bool passed = false;
  bool pictured = false;
  CKorrin_HIDDlg* shown = nullptr;

  // Output that cannot be written ends an offscreen run, whose output is
  // all it gives; a window stays for the person watching it.
  auto mirrorLog = [&](CKorrin_HIDDlg& dialog) {
    if (!mirror.Flush(dialog) && !display) dialog.EndDialog(IDCANCEL);
  };
  QObject::connect(&mirrorTimer, &QTimer::timeout, [&] {
    if (shown != nullptr) mirrorLog(*shown);
  });

  korrin::window::SetModalHook([&](korrin::window::CDialog& dialog, bool starting) {
    auto* main = dynamic_cast<CKorrin_HIDDlg*>(&dialog);
    if (main == nullptr) return;
    if (!starting) {
      (void)mirror.Flush(*main);
      mirrorTimer.stop();
      shown = nullptr;
      return;
    }
    if (started) return;
    started = true;
    shown = main;
    mirrorTimer.start(10);
    scenario.SetNarrator([&, main](const std::string& what) {
      mirrorLog(*main);
      std::printf("# %s\n", what.c_str());
      mirrorLog(*main);
    });
    scenario.Start(*main, [&, main](bool stepsOk) {
      mirrorLog(*main);
      std::string why = stepsOk ? korrin::demo::CompareLog(LogOf(*main), scenario.expected()) : scenario.failure();
      passed = why.empty();
      if (passed)
        std::printf("# scenario finished as expected\n");
      else
        std::printf("# scenario FAILED: %s\n", why.c_str());
      pictured = WriteScreenshot(*main, scratch, screenshot);
      if (pictured) std::printf("# screenshot: %s\n", screenshot.c_str());
      if (!display) {
        main->EndDialog(IDOK);
      } else {
        std::printf("# close the window to end the demo\n");
      }
      mirrorLog(*main);
    });
  });

  if (korrin::window::AfxGetApp() != &theApp) return 1;
  (void)korrin::window::AfxWinMain();
  korrin::window::SetModalHook(nullptr);
  if (!started) {
    std::fprintf(stderr, "korrin-hid-demo: the main window never opened\n");
    return 1;
  }
  bool lost = mirror.lost();
  const bool written = OutputWritten(lost);
  return passed && pictured && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::KeepRunningOnClosedOutput();
  Settings settings;
  bool screenshotGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fast") {
      settings.options.fast = true;
    } else if (arg == "--offscreen") {
      settings.offscreen = true;
    } else if (arg == "--screenshot") {
      if (screenshotGiven) {
        std::fprintf(stderr, "%s: --screenshot may be given once\n\n%s", kProgram, kUsage);
        return 2;
      }
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "%s: --screenshot needs a file\n\n%s", kProgram, kUsage);
        return 2;
      }
      settings.screenshot = argv[++i];
      screenshotGiven = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      bool lost = false;
      return OutputWritten(lost) ? 0 : 1;
    } else {
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n\n%s", kProgram, arg.c_str(), kUsage);
      return 2;
    }
  }

  // A run of a minute that cannot keep its picture is refused at once.
  korrin::platform::FileError error;
  if (!korrin::platform::CheckWritable(settings.screenshot, &error)) {
    std::fprintf(stderr, "%s: cannot write the screenshot %s: %s\n", kProgram, settings.screenshot.c_str(),
                 error.Reason().c_str());
    return 2;
  }

  // With no display named, the demo draws offscreen by itself; a named one
  // that cannot be reached is said in one line (ExitOnUnreachableDisplay).
  const bool display = !settings.offscreen && korrin::window::WhichDisplay() != korrin::window::Display::kNone &&
                       !(korrin::window::WhichDisplay() == korrin::window::Display::kChosenPlatform &&
                         std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen");
  if (!display) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // A private folder for the picture before it is written, and the runtime
  // folder Qt wants where a bare session or CI has none.
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) +
                        "/korrin-hid-demo-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot make a private folder %s: %s\n", kProgram, scratch.c_str(),
                 std::strerror(errno));
    return 2;
  }
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  const int status = Run(display, settings, scratch);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return status;
}
