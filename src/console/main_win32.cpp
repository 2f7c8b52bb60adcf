// korrin-hid-console for Windows: the same run as on Linux (RunConsole),
// with what Windows adds: Ctrl+C and Ctrl+Break through a console control
// handler, looked at from the Win32 message loop; the HID backend on
// SetupAPI and hid.dll; arguments and standard streams in UTF-8; and the
// console's own width and escape sequences for the progress line.
#include <io.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "console/console_stop_win32.h"
#include "console/run.h"
#include "platform/hid/hid.h"
#include "platform/hid/windows_backend.h"
#include "platform/process.h"
#include "platform/window/event_loop_win32.h"
#include "platform/window/window.h"

// After the window layer's headers, whose names windows.h would otherwise
// shadow with its macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// How often the loop looks for a Ctrl+C: Windows reports it on a thread of
// its own, and the dialog may be ended on the loop's thread only.
constexpr unsigned kStopLookMs = 50;

// The device vendor whose interfaces are worth a notice when they cannot be
// opened.
constexpr std::uint16_t kNoticeVendorId = 0x16D0;

class WindowsConsole final : public korrin::console::ConsoleSystem {
 public:
  ~WindowsConsole() override {
    UnwatchStop();
  }

  const char* UsageNotes() const override {
    return "Ctrl+C and Ctrl+Break end the program cleanly: a transfer in progress\n"
           "stops between two blocks, never in the middle of a report.\n"
           "\n"
           "A device that is found but cannot be opened is named on standard error\n"
           "with the reason.\n"
           "\n";
  }

  std::vector<korrin::hid::PresentInterface> ListPresent(std::uint16_t vendor) override {
    return korrin::hid::ListPresent(vendor);
  }
  std::string PhysicalPort(const std::string& node) override { return korrin::hid::PhysicalPort(node); }

  bool Start(const std::optional<std::string>& port) override {
    unsigned long error = 0;
    if (!korrin::console::InstallConsoleStop(&error)) {
      std::fprintf(stderr, "korrin-hid-console: Ctrl+C cannot be handled (error %lu)\n", error);
      return false;
    }
    loop_ = korrin::window::MakeWin32EventLoop();
    if (!loop_) {
      std::fprintf(stderr, "korrin-hid-console: the event loop's window cannot be made\n");
      return false;
    }
    korrin::window::InstallEventLoop(loop_);
    korrin::hid::WindowsBackendOptions backendOptions;
    backendOptions.noticeVendor = kNoticeVendorId;
    backendOptions.port = port;
    korrin::hid::InstallSystem(korrin::hid::MakeWindowsBackend(std::move(backendOptions)));
    return true;
  }

  bool WatchStop(std::function<void()> stop) override {
    stop_ = std::move(stop);
    stopLook_ = loop_->StartTimer(kStopLookMs, [this] {
      if (korrin::console::StopRequested() && stop_) stop_();
    });
    if (stopLook_ == 0) {
      std::fprintf(stderr, "korrin-hid-console: no timer for Ctrl+C could be started\n");
      return false;
    }
    return true;
  }
  void UnwatchStop() override {
    if (stopLook_ != 0) loop_->StopTimer(stopLook_);
    stopLook_ = 0;
    stop_ = nullptr;
  }

  // A console; a pipe or a file gets no line.
  std::FILE* ProgressTerminal() override {
    if (!_isatty(_fileno(stderr))) return nullptr;
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) return nullptr;
    return stderr;
  }
  // Spaces work on every console; the erase escape only where the console's
  // escape mode is on (Windows 10 on), and Wine's prints it as text.
  korrin::console::TerminalLine::Clearing TerminalClearing() const override {
    return korrin::console::TerminalLine::Clearing::kSpaces;
  }
  std::size_t TerminalColumns() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }

 private:
  std::shared_ptr<korrin::window::EventLoop> loop_;
  korrin::window::EventLoop::TimerId stopLook_ = 0;
  std::function<void()> stop_;
};

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
  WindowsConsole system;
  return korrin::console::RunConsole(argc, argv, system);
}
