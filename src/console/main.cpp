// korrin-hid-console: the programmer's own dialog logic, unchanged, on the
// headless window layer with the Linux HID backend, for scripts, production
// lines and the real-kernel test. Standard output carries the event log and
// nothing else, each line as the dialog appends it (with --json, one JSON
// object per event instead, and the log goes to standard error); every
// diagnostic goes to standard error.
//
// A station is one console bound with --port to one physical port: the
// backend then lists only the device plugged in there, so N consoles program
// N devices side by side, each with its own log.
//
// The run itself is RunConsole's, the same on Windows; here is what Linux
// adds: SIGINT and SIGTERM through a signalfd watched by Qt's event loop,
// and the hidraw backend.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "console/run.h"
#include "platform/hid/hid.h"
#include "platform/hid/linux_backend.h"
#include "platform/window/event_loop_qt.h"
#include "platform/window/window.h"
#include "ui/device_notice.h"

namespace {

class LinuxConsole final : public korrin::console::ConsoleSystem {
 public:
  LinuxConsole(int argc, char** argv) : argv0_(argc > 0 && argv[0] ? argv[0] : nullptr) {}
  ~LinuxConsole() override {
    notifier_.reset();
    if (signalFd_ >= 0) close(signalFd_);
  }

  const char* UsageNotes() const override {
    return "SIGINT and SIGTERM end the program cleanly: a transfer in progress stops\n"
           "between two blocks, never in the middle of a report.\n"
           "\n"
           "A device that is found but cannot be opened is named on standard error\n"
           "with the reason; without root, install the udev rule 70-korrin-hid.rules.\n"
           "\n";
  }

  std::vector<korrin::hid::PresentInterface> ListPresent(std::uint16_t vendor) override {
    return korrin::hid::ListPresent(vendor);
  }
  std::string PhysicalPort(const std::string& node) override { return korrin::hid::PhysicalPort(node); }

  bool Start(const std::optional<std::string>& port) override {
    // Blocked before any thread starts, so that every thread inherits it and
    // the signals arrive only through the descriptor the event loop watches.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signalFd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) {
      std::fprintf(stderr, "korrin-hid-console: signalfd failed: %s\n", std::strerror(errno));
      return false;
    }
    static char fallbackName[] = "korrin-hid-console";
    qtArgv_[0] = argv0_ ? argv0_ : fallbackName;
    application_ = std::make_unique<QCoreApplication>(qtArgc_, qtArgv_);
    korrin::window::InstallEventLoop(korrin::window::MakeQtEventLoop());

    korrin::hid::LinuxBackendOptions backendOptions = korrin::ui::LinuxHidOptions(argv0_);
    backendOptions.port = port;
    korrin::hid::InstallSystem(korrin::hid::MakeLinuxBackend(std::move(backendOptions)));

    notifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      signalfd_siginfo info;
      while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      if (stop_) stop_();
    });
    return true;
  }

  bool WatchStop(std::function<void()> stop) override {
    stop_ = std::move(stop);
    return true;
  }
  void UnwatchStop() override { stop_ = nullptr; }

  std::FILE* ProgressTerminal() override { return isatty(STDERR_FILENO) ? stderr : nullptr; }
  std::size_t TerminalColumns() override {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? std::size_t{size.ws_col} : std::size_t{0};
  }

 private:
  char* argv0_;
  int signalFd_ = -1;
  int qtArgc_ = 1;
  char* qtArgv_[2] = {nullptr, nullptr};
  std::unique_ptr<QCoreApplication> application_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> stop_;
};

}  // namespace

int main(int argc, char** argv) {
  LinuxConsole system(argc, argv);
  return korrin::console::RunConsole(argc, argv, system);
}
