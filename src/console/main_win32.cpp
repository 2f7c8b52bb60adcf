// korrin-hid-console for Windows: the programmer's own dialog logic,
// unchanged, on the headless window layer with the Windows HID backend and
// the Win32 message loop. Standard output carries the event log and nothing
// else, each line as the dialog appends it; every diagnostic goes to
// standard error. The same run, the same lines and the same exit statuses
// as on Linux; the station options (--list, --port, --json) are Linux's
// only for now.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console_stop_win32.h"
#include "console/updates.h"
#include "image/image.h"
#include "platform/files.h"
#include "platform/hid/hid.h"
#include "platform/hid/windows_backend.h"
#include "platform/process.h"
#include "platform/window/event_loop_win32.h"
#include "platform/window/window.h"
#include "ui/korrin_hid_app.h"
#include "ui/korrin_hid_dlg.h"

namespace {

using namespace korrin::window;
using korrin::console::kLargestCount;
using korrin::console::ParseCount;
using korrin::console::UpdateTally;

constexpr const char* kUsage =
    "usage: korrin-hid-console [IMAGE] [--count N]\n"
    "\n"
    "Programs every device of vendor 0x16D0 that is plugged in, one after the\n"
    "other, exactly as the Korrin Programmer window does, without a window.\n"
    "Each line of the event log is written to standard output as it appears;\n"
    "diagnostics go to standard error.\n"
    "\n"
    "  IMAGE        the firmware image (a .bin file); default: the program's\n"
    "               default image, 140806a_Tamsk_v1_0_enc.bin in the current\n"
    "               directory. Any number of consoles may read the same image.\n"
    "  --count N    stop after N updates (1 to 1000000000): an update ends when\n"
    "               its device is unplugged, whether it completed or failed\n"
    "               (default: run until interrupted)\n"
    "  --help       show this text\n"
    "  --           the next argument is the image, even if it begins with -\n"
    "\n"
    "At start one line on standard error names the image, its version and its\n"
    "size in blocks (or why it cannot be used) and says that the program waits\n"
    "for devices; then nothing until a device comes.\n"
    "\n"
    "Ctrl+C and Ctrl+Break end the program cleanly: a transfer in progress\n"
    "stops between two blocks, never in the middle of a report.\n"
    "\n"
    "A device that is found but cannot be opened is named on standard error\n"
    "with the reason.\n"
    "\n"
    "Exit status: 0 when every update ended with \"CRC check OK\" (and, with\n"
    "--count, there were N of them); 1 when one did not, when the program was\n"
    "interrupted before its verdict or before the N-th update, or when its\n"
    "output could not be written to standard output; 2 when the arguments are\n"
    "wrong or the image given cannot be used.\n";

// How often the loop looks for a Ctrl+C: Windows reports it on a thread of
// its own, and the dialog may be ended on the loop's thread only.
constexpr unsigned kStopLookMs = 50;

// The device vendor whose interfaces are worth a notice when they cannot be
// opened.
constexpr std::uint16_t kNoticeVendorId = 0x16D0;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "korrin-hid-console: %s\n%s", problem.c_str(), kUsage);
  return 2;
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

// The one line at start. Read as the transfer will read it; the file is
// released again at once.
void SayWhatWeWaitFor(const std::string& path, std::optional<unsigned> count) {
  korrin::image::LoadError error;
  auto image = korrin::image::LoadedImage::Load(path, &error);
  korrin::console::ImageSummary summary;
  summary.path = path;
  if (image) {
    summary.version = image->Version();
    summary.blocks = image->BlockCount();
  } else {
    summary.refusal = error.reason;
  }
  image.reset();
  std::fprintf(stderr, "korrin-hid-console: %s\n", korrin::console::StartLine(summary, count, std::nullopt).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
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
    } else if (options && (arg == "--list" || arg == "--port" || arg == "--json")) {
      return Usage(std::string(arg) + " is not available on Windows");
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
  unsigned long error = 0;
  if (!korrin::console::InstallConsoleStop(&error)) {
    std::fprintf(stderr, "korrin-hid-console: Ctrl+C cannot be handled (error %lu)\n", error);
    return 1;
  }
  auto loop = MakeWin32EventLoop();
  if (!loop) {
    std::fprintf(stderr, "korrin-hid-console: the event loop's window cannot be made\n");
    return 1;
  }
  InstallEventLoop(loop);

  korrin::hid::WindowsBackendOptions backendOptions;
  backendOptions.noticeVendor = kNoticeVendorId;
  korrin::hid::InstallSystem(korrin::hid::MakeWindowsBackend(std::move(backendOptions)));
  UpdateTally tally(count);
  auto view = std::make_shared<LogToStdoutView>(tally);
  SetView(view);

  bool badImage = false;
  bool noStopLook = false;
  CKorrin_HIDDlg* mainDialog = nullptr;
  EventLoop::TimerId stopLook = 0;

  SetModalHook([&](CDialog& dialog, bool starting) {
    auto* main = dynamic_cast<CKorrin_HIDDlg*>(&dialog);
    if (!main) return;
    if (!starting) {
      if (stopLook != 0) loop->StopTimer(stopLook);
      stopLook = 0;
      mainDialog = nullptr;
      return;
    }
    mainDialog = main;
    // A refused image ends the run with status 2, as on Linux.
    if (imagePath && !korrin::console::BrowseTo(*main, *imagePath)) {
      badImage = true;
      main->EndDialog(IDCANCEL);
      return;
    }
    SayWhatWeWaitFor(main->m_strImagePath, count);
    // Looked at between two messages: no handler is in the middle of the
    // channel, and the dialog's end stops a running transfer at its next
    // block and waits for it.
    stopLook = loop->StartTimer(kStopLookMs, [&] {
      if (korrin::console::StopRequested() && mainDialog) mainDialog->EndDialog(IDCANCEL);
    });
    if (stopLook == 0) {
      std::fprintf(stderr, "korrin-hid-console: no timer for Ctrl+C could be started\n");
      noStopLook = true;
      main->EndDialog(IDCANCEL);
    }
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
  if (badImage) return 2;
  if (noStopLook || view->OutputLost()) return 1;
  return tally.ExitStatus();
}
