// korrin-hid-console: the programmer's own dialog logic, unchanged, on the
// headless window layer with the Linux HID backend, for scripts, production
// lines and the real-kernel test. Standard output carries the event log and
// nothing else, each line as the dialog appends it; every diagnostic goes to
// standard error.
//
// The image argument goes through the dialog's own Browse handler, as if the
// operator had chosen the file, so the same rules accept or refuse it.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "image/image.h"
#include "platform/files.h"
#include "platform/hid/hid.h"
#include "platform/hid/linux_backend.h"
#include "platform/window/event_loop_qt.h"
#include "platform/window/window.h"
#include "ui/korrin_hid_app.h"
#include "ui/device_notice.h"
#include "ui/korrin_hid_dlg.h"
#include "ui/log_texts.h"

namespace {

using namespace korrin::window;

constexpr const char* kUsage =
    "usage: korrin-hid-console [IMAGE] [--count N]\n"
    "\n"
    "Programs every device of vendor 0x16D0 that is plugged in, one after the\n"
    "other, exactly as the Korrin Programmer window does, without a window.\n"
    "Each line of the event log is written to standard output as it appears;\n"
    "diagnostics go to standard error.\n"
    "\n"
    "  IMAGE       the firmware image (a .bin file); default: the program's\n"
    "              default image, 140806a_Tamsk_v1_0_enc.bin in the current\n"
    "              directory\n"
    "  --count N   stop after N updates (1 to 1000000000): an update ends when\n"
    "              its device is unplugged, whether it completed or failed\n"
    "              (default: run until interrupted)\n"
    "  --help      show this text\n"
    "  --          the next argument is the image, even if it begins with -\n"
    "\n"
    "At start one line on standard error names the image, its version and its\n"
    "size in blocks (or why it cannot be used) and says that the program waits\n"
    "for devices; then nothing until a device comes.\n"
    "\n"
    "SIGINT and SIGTERM end the program cleanly: a transfer in progress stops\n"
    "between two blocks, never in the middle of a report.\n"
    "\n"
    "Exit status: 0 when every update ended with \"CRC check OK\" (and, with\n"
    "--count, there were N of them); 1 when one did not, when the program was\n"
    "interrupted before its verdict or before the N-th update, or when the log\n"
    "could not be written to standard output; 2 when the arguments are wrong\n"
    "or the image given cannot be used.\n"
    "\n"
    "A device that is found but cannot be opened is named on standard error\n"
    "with the reason; without root, install the udev rule 70-korrin-hid.rules.\n";

constexpr unsigned long kLargestCount = 1000000000ul;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "korrin-hid-console: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Decimal digits only: no sign, no space, no base prefix.
std::optional<unsigned> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > kLargestCount) return std::nullopt;
  return static_cast<unsigned>(value);
}

// Standard output is the program's product: a line that cannot be written
// ends the run, said on standard error. Once only.
bool Written(const char* what, bool& lost) {
  korrin::platform::FileError error;
  if (korrin::platform::FinishStandardOutput(&error)) return true;
  if (!lost)
    std::fprintf(stderr, "korrin-hid-console: cannot write %s to standard output: %s\n", what,
                 error.Reason().c_str());
  lost = true;
  return false;
}

// The updates the log reports, one from each attach to the removal of its
// device. The log is the program's account of what happened to the
// operator, so the console reads it the way the operator would.
class UpdateTally {
 public:
  explicit UpdateTally(std::optional<unsigned> count) : count_(count) {}

  // True when the run should end after this line.
  bool OnLine(const std::string& line) {
    if (line == kLogAttached) {
      inUpdate_ = true;
      verdict_.reset();
    } else if (!inUpdate_) {
      return false;
    } else if (line == kLogCrcCheckOk) {
      verdict_ = true;
    } else if (line == kLogCrcCheckFailed || line == kLogUpdateFailed) {
      verdict_ = false;
    } else if (line == kLogRemoved) {
      inUpdate_ = false;
      ++ended_;
      if (!verdict_.value_or(false)) allOk_ = false;
      return count_ && ended_ >= *count_;
    }
    return false;
  }

  // 0 when every update, the one still attached included, ended well, and
  // there were as many as were asked for.
  int ExitStatus() const {
    bool ok = allOk_ && (!inUpdate_ || verdict_.value_or(false)) && (!count_ || ended_ >= *count_);
    return ok ? 0 : 1;
  }

 private:
  std::optional<unsigned> count_;
  unsigned ended_ = 0;
  bool inUpdate_ = false;
  std::optional<bool> verdict_;
  bool allOk_ = true;
};

// No display: shows nothing, and hands each line appended to the main
// window's event log to standard output at once.
class LogToStdoutView final : public View {
 public:
  explicit LogToStdoutView(UpdateTally& tally) : tally_(tally) {}

  bool OutputLost() const { return lost_; }

  FontMetrics Metrics(const DialogTemplate&) override { return {}; }
  void Attach(CDialog&) override {}
  void Detach(CDialog&) override {}
  void Refresh(CDialog& dialog, int id) override {
    if (id != IDC_LOG_LIST || dynamic_cast<CKorrin_HIDDlg*>(&dialog) == nullptr || !dialog.window()) return;
    auto* log = dynamic_cast<ListBoxModel*>(dialog.window()->Control(IDC_LOG_LIST));
    if (log == nullptr) return;
    const auto& rows = log->rows();
    bool end = false;
    for (; printed_ < rows.size(); ++printed_) {
      std::fputs(rows[printed_].c_str(), stdout);
      std::fputc('\n', stdout);
      end = tally_.OnLine(rows[printed_]) || end;
    }
    if (!Written("the log", lost_)) end = true;
    if (end) dialog.EndDialog(IDCANCEL);
  }
  int ShowMessageBox(const MessageBoxRequest& request) override {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
  }
  FileDialogAnswer ShowFileDialog(const FileDialogRequest&) override { return {}; }
  UINT TrackPopupMenu(CDialog&, const std::vector<MenuEntry>&, int, int) override { return 0; }

 private:
  UpdateTally& tally_;
  std::size_t printed_ = 0;
  bool lost_ = false;
};

// The one line at start: what will be written to each device, and that the
// program now waits. Read as the transfer will read it; the file is released
// again at once.
void SayWhatWeWaitFor(const std::string& path, std::optional<unsigned> count) {
  korrin::image::LoadError error;
  auto image = korrin::image::LoadedImage::Load(path, &error);
  std::string what;
  if (image) {
    const std::uint32_t blocks = image->BlockCount();
    what = "image " + path + ", version " + image->Version() + ", " + std::to_string(blocks) +
           (blocks == 1 ? " block" : " blocks");
  } else {
    what = "image " + path + " cannot be used (" + error.reason + ")";
  }
  image.reset();
  std::string until = count ? " (ending after " + std::to_string(*count) + (*count == 1 ? " update)" : " updates)")
                            : "";
  std::fprintf(stderr, "korrin-hid-console: %s; waiting for devices of vendor 0x16D0%s\n", what.c_str(),
               until.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::KeepRunningOnClosedOutput();
  std::optional<std::string> imagePath;
  std::optional<unsigned> count;
  bool options = true;
  bool lost = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return Written("the help text", lost) ? 0 : 1;
    } else if (options && arg == "--count") {
      if (count) return Usage("--count may be given once");
      if (i + 1 >= argc) return Usage("--count needs a number");
      const char* text = argv[++i];
      count = ParseCount(text);
      if (!count)
        return Usage("--count needs a whole number from 1 to " + std::to_string(kLargestCount) + ": \"" + text +
                     "\"");
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (imagePath) {
      return Usage("only one image may be given");
    } else if (arg.empty()) {
      return Usage("the image name is empty");
    } else {
      imagePath = std::string(arg);
    }
  }
  // Blocked before any thread starts, so that every thread inherits it and
  // the signals arrive only through the descriptor the event loop watches.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::fprintf(stderr, "korrin-hid-console: signalfd failed: %s\n", std::strerror(errno));
    return 1;
  }

  static char fallbackName[] = "korrin-hid-console";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  InstallEventLoop(MakeQtEventLoop());

  korrin::hid::InstallSystem(
      korrin::hid::MakeLinuxBackend(korrin::ui::LinuxHidOptions(argc > 0 ? argv[0] : nullptr)));
  UpdateTally tally(count);
  auto view = std::make_shared<LogToStdoutView>(tally);
  SetView(view);

  bool badImage = false;

  CKorrin_HIDDlg* mainDialog = nullptr;
  QSocketNotifier stopNotifier(signalFd, QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info;
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    // Handled between two messages: no handler is in the middle of the
    // channel, and the dialog's end stops a running transfer at its next
    // block and waits for it.
    if (mainDialog) mainDialog->EndDialog(IDCANCEL);
  });

  SetModalHook([&](CDialog& dialog, bool starting) {
    auto* main = dynamic_cast<CKorrin_HIDDlg*>(&dialog);
    if (!main) return;
    if (!starting) {
      mainDialog = nullptr;
      return;
    }
    mainDialog = main;
    if (imagePath) {
      // The operator's Browse, answered with the image given, by the name
      // given: it is opened relative to the working folder, however deep
      // that lies. A refusal shows a message box (on standard error, with
      // the reason when the file could not be loaded) and Browse asks again:
      // then the answer is Cancel, and the run ends with status 2.
      int asked = 0;
      SetFileDialogHook([&](const FileDialogRequest&) {
        FileDialogAnswer answer;
        if (asked++ == 0) {
          answer.result = IDOK;
          answer.pathName = *imagePath;
        }
        return answer;
      });
      SetMessageBoxHook([&, main](const MessageBoxRequest& request) {
        std::string why = main->m_browseRefusal ? ": " + main->m_browseRefusal->reason : "";
        std::fprintf(stderr, "%s: %s: %s%s\n", request.caption.c_str(), imagePath->c_str(), request.text.c_str(),
                     why.c_str());
        badImage = true;
        return IDOK;
      });
      main->OnBrowse();
      SetFileDialogHook(nullptr);
      SetMessageBoxHook(nullptr);
      if (badImage) {
        main->EndDialog(IDCANCEL);
        return;
      }
    }
    SayWhatWeWaitFor(main->m_strImagePath, count);
  });

  // The comparison also makes the linker keep the application object,
  // which nothing else here names.
  if (AfxGetApp() != &theApp) {
    std::fprintf(stderr, "korrin-hid-console: the application object is missing\n");
    return 1;
  }
  (void)AfxWinMain();
  SetModalHook(nullptr);
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
  close(signalFd);
  if (badImage) return 2;
  if (view->OutputLost()) return 1;
  return tally.ExitStatus();
}
