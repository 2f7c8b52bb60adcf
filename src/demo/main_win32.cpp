// korrin-hid-demo.exe: the program on a simulated HID bus with the
// scenario, on Windows: the real dialog (the Win32 view) on the Win32
// message loop. It mirrors every log line to standard output, writes a
// picture of the window at the end when asked and exits by itself: 0 when
// the log is what the scenario leads to, 1 when it is not or its output
// could not be written, 2 when it cannot start. Where no window can be made
// the dialog runs headless and the log is the same.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo/scenario.h"
#include "platform/files.h"
#include "platform/hid/hid.h"
#include "platform/window/event_loop_win32.h"
#include "platform/window/png.h"
#include "platform/window/win32_view.h"
#include "platform/window/window.h"
#include "sim/hid_backend.h"
#include "sim/image_gen.h"
#include "ui/korrin_hid_app.h"
#include "ui/korrin_hid_dlg.h"

namespace {

constexpr const char* kProgram = "korrin-hid-demo";
constexpr const char* kUsage =
    "usage: korrin-hid-demo [--fast] [--screenshot FILE]\n"
    "\n"
    "The program on simulated devices: a scenario plugs them in and pulls them\n"
    "out in turn while the window programs each. Every log line is printed.\n"
    "\n"
    "  --fast             no bus delay and no pauses (for tests)\n"
    "  --screenshot FILE  write a picture of the window (PNG) at the end\n"
    "\n"
    "Exit status: 0 when the log is what the scenario leads to, 1 when it is\n"
    "not or the output could not be written, 2 when it cannot start.\n";

// The window as a PNG file.
bool WriteScreenshot(korrin::window::CDialog& dialog, const std::string& path) {
  // Captures the window's pixels, encodes them as an RGB PNG and writes the file whole; a failed
  // capture or encoding returns false without a message, which the caller then prints.
  korrin::window::Icon picture;
  if (!korrin::window::Win32CaptureWindow(dialog, &picture)) return false;
  const auto png = korrin::window::EncodePng(picture, picture.width, picture.height, korrin::window::PngPixels::kRgb);
  if (png.empty()) return false;
  korrin::platform::FileError error;
  if (!korrin::platform::WriteWholeFile(path, png, korrin::platform::Existing::kReplace, &error)) {
    std::fprintf(stderr, "%s: cannot write the screenshot %s: %s\n", kProgram, path.c_str(), error.Reason().c_str());
    return false;
  }
  return true;
}

// The dialog's log as text, in order, for comparing with the lines the scenario expects.
std::vector<std::string> LogOf(CKorrin_HIDDlg& dialog) {
  std::vector<std::string> lines;
  for (int i = 0; i < dialog.m_LogList.GetCount(); ++i) lines.push_back(dialog.m_LogList.GetText(i));
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  korrin::demo::Options options;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--screenshot" && i + 1 < argc && argv[i + 1][0] != '\0' && screenshot.empty()) {
      screenshot = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unexpected argument %s\n\n%s", kProgram, arg.c_str(), kUsage);
      return 2;
    }
  }

  using namespace korrin::window;
  auto loop = MakeWin32EventLoop();
  // Without the event loop's window no timer can run, so the demo cannot start: status 2.
  if (!loop) {
    std::fprintf(stderr, "%s: the event loop's window cannot be made\n", kProgram);
    return 2;
  }
  InstallEventLoop(loop);
  auto bus = korrin::hid::sim::SimBus::Create();
  korrin::hid::InstallSystem(bus);
  SetView(MakeWin32View());

  // A demo image that cannot be placed is a failure to start, status 2.
  if (!korrin::demo::PlaceDemoImage(kProgram)) return 2;

  korrin::demo::Scenario scenario(bus, options);
  int printed = 0;
  // pictured starts true when no screenshot is asked for, so the picture only counts against the
  // status when one was asked for and failed.
  bool started = false, passed = false, pictured = screenshot.empty();
  // printed lives across calls, so each call prints only the lines added since the last one, and
  // the flush lets a reader see them at once.
  auto mirror = [&](CKorrin_HIDDlg& dialog) {
    for (; printed < dialog.m_LogList.GetCount(); ++printed) {
      std::printf("%s\n", dialog.m_LogList.GetText(printed).c_str());
    }
    std::fflush(stdout);
  };
  EventLoop::TimerId mirrorTimer = 0;
  // The hook runs when any modal dialog starts or ends; only the main dialog is acted on, and only
  // its first start begins the scenario.
  SetModalHook([&](CDialog& dialog, bool starting) {
    auto* main = dynamic_cast<CKorrin_HIDDlg*>(&dialog);
    if (main == nullptr) return;
    if (!starting) {
      // When the dialog ends, its last lines are printed and the timer stopped, since the timer's
      // callback holds a pointer to that dialog.
      mirror(*main);
      if (mirrorTimer != 0) loop->StopTimer(mirrorTimer);
      mirrorTimer = 0;
      return;
    }
    if (started) return;
    started = true;
    // The timer prints new log lines while the scenario runs, so the output follows the log
    // between narrated steps.
    mirrorTimer = loop->StartTimer(10, [&, main] { mirror(*main); });
    scenario.SetNarrator([&, main](const std::string& what) {
      mirror(*main);
      // The narration comes after the log lines printed so far, so it lands between the lines it
      // describes.
      std::printf("# %s\n", what.c_str());
    });
    scenario.Start(*main, [&, main](bool stepsOk) {
      mirror(*main);
      // When the steps themselves failed, the scenario's own reason is given instead of a log
      // comparison; an empty reason means the run passed.
      const std::string why =
          stepsOk ? korrin::demo::CompareLog(LogOf(*main), scenario.expected()) : scenario.failure();
      passed = why.empty();
      if (passed) {
        std::printf("# scenario finished as expected\n");
      } else {
        std::printf("# scenario FAILED: %s\n", why.c_str());
      }
      if (!screenshot.empty()) {
        pictured = WriteScreenshot(*main, screenshot);
        if (pictured) std::printf("# screenshot: %s\n", screenshot.c_str());
        else std::fprintf(stderr, "%s: could not draw the window for the screenshot\n", kProgram);
      }
      // Ending the dialog makes AfxWinMain return, so the run ends here without waiting for anyone
      // to close the window.
      main->EndDialog(IDOK);
    });
  });

  // AfxWinMain runs the application AfxGetApp gives; when that is not theApp, the run stops with
  // status 1.
  if (AfxGetApp() != &theApp) return 1;
  (void)AfxWinMain();
  // The hook captures locals by reference and is cleared once the loop has returned.
  SetModalHook(nullptr);
  SetView(nullptr);
  // started stays false when the main dialog never reached its modal start.
  if (!started) {
    std::fprintf(stderr, "%s: the main window never opened\n", kProgram);
    return 1;
  }
  korrin::platform::FileError error;
  // Lines standard output could not take turn a passing run into status 1.
  const bool written = korrin::platform::FinishStandardOutput(&error);
  if (!written) std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram, error.Reason().c_str());
  // Exit 0 needs all three: the log as expected, the screenshot when one was asked for, and the
  // output written.
  return passed && pictured && written ? 0 : 1;
}
