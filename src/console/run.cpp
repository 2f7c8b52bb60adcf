/*
 * Runs the programmer's main dialog without a display. RunConsole parses the arguments and answers
 * --help and --list itself; otherwise it starts the platform through ConsoleSystem and enters
 * AfxWinMain. A View copies each row appended to the dialog's log list to standard output (to
 * standard error with --json) and feeds it to the UpdateTally, which decides when the run ends. A
 * modal hook sets up the start line, the stop watch, the ProgressReport and the JSON events for
 * each run of the main dialog, and a message spy hands the main window's messages to the report.
 */
#include "console/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "console/events.h"
#include "console/progress_report.h"
#include "console/sha256.h"
#include "console/updates.h"
#include "image/image.h"
#include "platform/files.h"
#include "platform/window/window.h"
#include "ui/korrin_hid_app.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::console {
namespace {

using namespace korrin::window;

// The vendor whose devices the console programs and lists.
constexpr std::uint16_t kVendorId = 0x16D0;

constexpr const char* kUsageHead =
    "usage: korrin-hid-console [IMAGE] [--count N] [--port PORT] [--json]\n"
    "       korrin-hid-console --list [--json]\n"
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
    "  --port PORT  attach only the device plugged into the physical port PORT,\n"
    "               as --list names it; one console per port programs several\n"
    "               devices at the same time\n"
    "  --json       write one JSON object per event to standard output (see\n"
    "               docs/console-json.md) and the event log to standard error\n"
    "  --list       list every present interface of vendor 0x16D0: its node,\n"
    "               physical port, vendor id, product id, version number, and\n"
    "               whether another program holds it; then exit\n"
    "  --help       show this text\n"
    "  --           the next argument is the image, even if it begins with -\n"
    "\n"
    "At start one line on standard error names the image, its version and its\n"
    "size in blocks (or why it cannot be used) and says that the program waits\n"
    "for devices; then nothing until a device comes.\n"
    "\n";

constexpr const char* kUsageTail =
    "Exit status: 0 when every update ended with \"CRC check OK\" (and, with\n"
    "--count, there were N of them), and after --list; 1 when one did not, when\n"
    "the program was interrupted before its verdict or before the N-th update,\n"
    "or when its output could not be written to standard output; 2 when the\n"
    "arguments are wrong or the image given cannot be used.\n";

std::string UsageText(const ConsoleSystem& system) {
  return std::string(kUsageHead) + system.UsageNotes() + kUsageTail;
}

// Returns 2, the status the usage text gives for wrong arguments.
int Usage(const ConsoleSystem& system, const std::string& problem) {
  std::fprintf(stderr, "korrin-hid-console: %s\n%s", problem.c_str(), UsageText(system).c_str());
  return 2;
}

// Standard output is the program's product: a line that cannot be written
// ends the run, said on standard error. Once only.
bool Written(const char* what, bool& lost) {
  // `lost` is shared by every write of one run, so a failing standard output is named only once;
  // once true, it stays true.
  platform::FileError error;
  if (platform::FinishStandardOutput(&error)) return true;
  if (!lost)
    std::fprintf(stderr, "korrin-hid-console: cannot write %s to standard output: %s\n", what,
                 error.Reason().c_str());
  lost = true;
  return false;
}

void WriteLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// No display: shows nothing, and hands each line appended to the main
// window's event log to standard output at once.
class LogToStdoutView final : public View {
 public:
  // The tally is held by reference and must outlive the view; RunConsole keeps both for the whole
  // run.
  explicit LogToStdoutView(UpdateTally& tally) : tally_(tally) {}

  bool OutputLost() const { return lost_; }
  void SetJson(JsonEvents* json) { json_ = json; }
  void SetProgress(ProgressReport* progress) { progress_ = progress; }

  FontMetrics Metrics(const DialogTemplate&) override { return {}; }
  void Attach(CDialog&) override {}
  void Detach(CDialog&) override {}
  void Refresh(CDialog& dialog, int id) override {
    // Only the main dialog's log list is copied; other controls and dialogs refresh without
    // output.
    if (id != IDC_LOG_LIST || dynamic_cast<CKorrin_HIDDlg*>(&dialog) == nullptr || !dialog.window()) return;
    auto* log = dynamic_cast<ListBoxModel*>(dialog.window()->Control(IDC_LOG_LIST));
    if (log == nullptr) return;
    const auto& rows = log->rows();
    bool end = false;
    // With --json the log is for people only and goes beside the events.
    std::FILE* out = json_ ? stderr : stdout;
    // Before the first new row, the progress line is erased and the transfer is marked as ended,
    // since a log line during a transfer closes it.
    if (progress_ && printed_ < rows.size()) {
      progress_->BeforeOutput();
      progress_->LogLine();
    }
    // printed_ counts the rows already written, so each refresh writes only the rows appended
    // since the last one.
    for (; printed_ < rows.size(); ++printed_) {
      std::fputs(rows[printed_].c_str(), out);
      std::fputc('\n', out);
      if (json_) json_->OnLine(rows[printed_]);
      // OnLine is called first so that every row reaches the tally, even after an earlier row has
      // already asked to end.
      end = tally_.OnLine(rows[printed_]) || end;
    }
    // Checked on every refresh of the log, so a lost output ends the dialog even when no row was
    // new.
    if (!Written(json_ ? "the events" : "the log", lost_)) end = true;
    if (progress_) progress_->AfterOutput();
    // The dialog ends only after all rows are out and the progress line has been redrawn.
    if (end) dialog.EndDialog(IDCANCEL);
  }
  // Nothing waits for an answer: the caption and text go to standard error, and the box counts as
  // confirmed.
  int ShowMessageBox(const MessageBoxRequest& request) override {
    if (progress_) progress_->BeforeOutput();
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
  }
  FileDialogAnswer ShowFileDialog(const FileDialogRequest&) override { return {}; }
  UINT TrackPopupMenu(CDialog&, const std::vector<MenuEntry>&, int, int) override { return 0; }

 private:
  UpdateTally& tally_;
  JsonEvents* json_ = nullptr;
  ProgressReport* progress_ = nullptr;
  std::size_t printed_ = 0;
  bool lost_ = false;
};

// The one line at start: what will be written to each device, and that the
// program now waits. Read as the transfer will read it; the file is released
// again at once.
ImageFacts SayWhatWeWaitFor(const std::string& path, std::optional<unsigned> count,
                            const std::optional<std::string>& port) {
  image::LoadError error;
  // Loaded the same way the transfer loads it, so the version, block count and SHA-256 match what
  // will be sent. On a refusal, only the path is filled in here and the reason goes into the start
  // line.
  auto image = image::LoadedImage::Load(path, &error);
  ImageSummary summary;
  summary.path = path;
  ImageFacts facts;
  facts.path = path;
  if (image) {
    summary.version = image->Version();
    summary.blocks = image->BlockCount();
    const auto bytes = image->Bytes();
    facts.bytes = bytes.size();
    facts.blocks = summary.blocks;
    facts.sha256 = Sha256Hex(bytes);
  } else {
    summary.refusal = error.reason;
  }
  // Released before the wait, so the file is not held while the program waits for devices.
  image.reset();
  std::fprintf(stderr, "korrin-hid-console: %s\n", StartLine(summary, count, port).c_str());
  return facts;
}

// --list: one line (or JSON object) per present interface of the vendor.
int List(ConsoleSystem& system, bool json) {
  // An empty list still exits 0; only a failed write gives 1.
  const auto present = system.ListPresent(kVendorId);
  for (const auto& item : present) WriteLine(json ? ListObject(item).Text() : ListLine(item));
  if (present.empty()) std::fprintf(stderr, "korrin-hid-console: no interface of vendor 0x16D0 is present\n");
  bool lost = false;
  return Written("the list", lost) ? 0 : 1;
}

}  // namespace

int RunConsole(int argc, char** argv, ConsoleSystem& system) {
  platform::KeepRunningOnClosedOutput();
  std::optional<std::string> imagePath;
  std::optional<unsigned> count;
  std::optional<std::string> port;
  bool json = false;
  bool list = false;
  // Cleared by "--", after which every argument is the image: "-- --json" names an image called
  // "--json".
  bool options = true;
  bool lost = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(UsageText(system).c_str(), stdout);
      return Written("the help text", lost) ? 0 : 1;
    } else if (options && arg == "--count") {
      if (count) return Usage(system, "--count may be given once");
      if (i + 1 >= argc) return Usage(system, "--count needs a number");
      const char* text = argv[++i];
      count = ParseCount(text);
      if (!count)
        return Usage(system, "--count needs a whole number from 1 to " + std::to_string(kLargestCount) + ": \"" +
                                 text + "\"");
    } else if (options && arg == "--port") {
      if (port) return Usage(system, "--port may be given once");
      // The next argument must not be empty, but it may begin with '-': "--port --json" binds the
      // port "--json".
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(system, "--port needs a port, as --list names it");
      port = std::string(argv[++i]);
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--list") {
      list = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Usage(system, "unknown option " + std::string(arg));
    } else if (imagePath) {
      return Usage(system, "only one image may be given");
    } else if (arg.empty()) {
      // Tested after the second-image case, so an empty argument that follows an image is reported
      // as a second image.
      return Usage(system, "the image name is empty");
    } else {
      // A lone "-" also lands here, because the option test above needs more than one character.
      imagePath = std::string(arg);
    }
  }
  // Decided after the loop, so --list may come anywhere among the arguments; --json is the only
  // option it accepts.
  if (list) {
    if (imagePath || count || port) return Usage(system, "--list takes no image, --count or --port");
    return List(system, json);
  }
  // Started only after parsing, so --help, --list and wrong arguments set up no stop handling and
  // no HID backend.
  if (!system.Start(port)) return 1;

  UpdateTally tally(count);
  std::unique_ptr<JsonEvents> events;
  std::unique_ptr<ProgressReport> progress;
  auto view = std::make_shared<LogToStdoutView>(tally);
  SetView(view);

  bool badImage = false;
  bool noStopWatch = false;
  CKorrin_HIDDlg* mainDialog = nullptr;

  // Called as each modal dialog starts and ends; only the main dialog is set up and torn down.
  SetModalHook([&](CDialog& dialog, bool starting) {
    auto* main = dynamic_cast<CKorrin_HIDDlg*>(&dialog);
    if (!main) return;
    if (!starting) {
      system.UnwatchStop();
      // Cleared so that a stop arriving after the dialog has ended no longer ends it.
      mainDialog = nullptr;
      SetMessageSpy(nullptr);
      if (progress) progress->BeforeOutput();
      return;
    }
    mainDialog = main;
    // A given image the dialog cannot browse to ends the run with status 2 before anything is
    // waited for.
    if (imagePath && !BrowseTo(*main, *imagePath)) {
      badImage = true;
      main->EndDialog(IDCANCEL);
      return;
    }
    // The dialog's own path, which is the default image when none was given.
    ImageFacts facts = SayWhatWeWaitFor(main->m_strImagePath, count, port);
    // Handled between two messages: no handler is in the middle of the
    // channel, and the dialog's end stops a running transfer at its next
    // block and waits for it.
    if (!system.WatchStop([&] {
          if (mainDialog) mainDialog->EndDialog(IDCANCEL);
        })) {
      noStopWatch = true;
      main->EndDialog(IDCANCEL);
      return;
    }
    ProgressReport::Options progressOptions;
    progressOptions.port = port;
    progressOptions.blocks = facts.blocks;
    // The image minus its header; a file shorter than the header gives 0 rather than a wrapped
    // count.
    progressOptions.payloadBytes = facts.bytes >= image::kHeaderSize ? facts.bytes - image::kHeaderSize : 0;
    // A pipe, a file or the journal gets no line: it would only be noise there.
    if (std::FILE* terminal = system.ProgressTerminal()) {
      progressOptions.terminal = terminal;
      // Asked at each draw, so a resized terminal takes effect at the next redraw.
      progressOptions.columns = [&system] { return system.TerminalColumns(); };
      progressOptions.clearing = system.TerminalClearing();
    }
    if (json) {
      JsonEvents::Options eventOptions;
      eventOptions.image = std::move(facts);
      eventOptions.station = port;
      eventOptions.portOf = [&system](const std::string& node) { return system.PhysicalPort(node); };
      // Lists the present interfaces anew on each call and returns the first one whose node
      // matches, or nullopt when none does.
      eventOptions.attributesOf = [&system](const std::string& node) -> std::optional<hid::Attributes> {
        for (const auto& present : system.ListPresent(kVendorId))
          if (present.node == node) return present.attributes;
        return std::nullopt;
      };
      eventOptions.write = WriteLine;
      events = std::make_unique<JsonEvents>(std::move(eventOptions));
      view->SetJson(events.get());
      // Out at once: a reader on a pipe (a station) would otherwise get
      // them all with the verdict, when the next log line flushes.
      progressOptions.json = [&events](const JsonObject& event) {
        // `events` is a unique_ptr captured by reference; it is set before this callback can run
        // and lives until RunConsole returns.
        events->Progress(event);
        std::fflush(stdout);
      };
    }
    progress = std::make_unique<ProgressReport>(std::move(progressOptions));
    view->SetProgress(progress.get());
    // The window handle is taken now, so only messages to this main window reach the report.
    SetMessageSpy([&progress, hwnd = main->GetSafeHwnd()](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      if (progress && window == hwnd) progress->Message(message, wParam, lParam);
    });
  });

  // The comparison also makes the linker keep the application object,
  // which nothing else here names.
  if (AfxGetApp() != &theApp) {
    std::fprintf(stderr, "korrin-hid-console: the application object is missing\n");
    return 1;
  }
  (void)AfxWinMain();
  // AfxWinMain has returned and its result is not used. The report is detached and the hook
  // removed before the HID backend is swapped for the null backend.
  view->SetProgress(nullptr);
  SetModalHook(nullptr);
  hid::InstallSystem(hid::MakeNullBackend());
  // Order of precedence: an unusable image gives 2, a failed stop watch or a lost output gives 1,
  // and otherwise the tally decides.
  if (badImage) return 2;
  if (noStopWatch || view->OutputLost()) return 1;
  return tally.ExitStatus();
}

}  // namespace korrin::console
