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
// The image argument goes through the dialog's own Browse handler, as if the
// operator had chosen the file, so the same rules accept or refuse it.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/progress_report.h"
#include "console/updates.h"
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
using korrin::console::kLargestCount;
using korrin::console::ParseCount;
using korrin::console::UpdateTally;

constexpr const char* kUsage =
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
    "\n"
    "SIGINT and SIGTERM end the program cleanly: a transfer in progress stops\n"
    "between two blocks, never in the middle of a report.\n"
    "\n"
    "A device that is found but cannot be opened is named on standard error\n"
    "with the reason; without root, install the udev rule 70-korrin-hid.rules.\n"
    "\n"
    "Exit status: 0 when every update ended with \"CRC check OK\" (and, with\n"
    "--count, there were N of them), and after --list; 1 when one did not, when\n"
    "the program was interrupted before its verdict or before the N-th update,\n"
    "or when its output could not be written to standard output; 2 when the\n"
    "arguments are wrong or the image given cannot be used.\n";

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

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%.4X", static_cast<unsigned>(value));
  return text;
}

// The time now in RFC 3339, UTC, to the millisecond.
QString Rfc3339Now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// The image the updates write, as the events name it. Read once at start:
// the same bytes every device of this run is given.
struct ImageFacts {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint32_t blocks = 0;
  std::string sha256;
};

// --json: one compact JSON object per line on standard output for each event
// of the log, made from the log lines as the operator reads them and from
// what the program attached.
class JsonEvents {
 public:
  JsonEvents(ImageFacts image, std::optional<std::string> port) : image_(std::move(image)), port_(std::move(port)) {}

  void Progress(const QJsonObject& event) { Emit(event); }

  void OnLine(const std::string& line) {
    const auto startsWith = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (line == kLogAttached) {
      // The dialog names the attached node only after these first lines:
      // the event goes out with the next one, at the attach's time.
      attachedAt_ = Rfc3339Now();
    } else if (startsWith(kLogBootloaderVersion)) {
      bootloader_ = line.substr(std::strlen(kLogBootloaderVersion));
      node_ = g_strDevicePath;
      QJsonObject event{{"event", "attached"}, {"node", QString::fromStdString(node_)},
                        {"port", QString::fromStdString(korrin::hid::PhysicalPort(node_))}};
      for (const auto& present : korrin::hid::ListPresent(0x16D0)) {
        if (present.node != node_) continue;
        event.insert("vendor_id", QString::fromStdString(Hex4(present.attributes.vendorId)));
        event.insert("product_id", QString::fromStdString(Hex4(present.attributes.productId)));
        event.insert("version_number", QString::fromStdString(Hex4(present.attributes.versionNumber)));
      }
      Emit(event, attachedAt_);
    } else if (startsWith(kLogFirmwareVersion)) {
      Emit({{"event", "versions"},
            {"bootloader", QString::fromStdString(bootloader_)},
            {"firmware", QString::fromStdString(line.substr(std::strlen(kLogFirmwareVersion)))}});
      // The attach starts the transfer right after it has read the versions.
      started_ = std::chrono::steady_clock::now();
      Emit({{"event", "transfer_started"},
            {"image", QString::fromStdString(image_.path)},
            {"blocks", static_cast<qint64>(image_.blocks)},
            {"bytes", static_cast<qint64>(image_.bytes)}});
    } else if (line == kLogCrcCheckOk || line == kLogCrcCheckFailed || line == kLogUpdateFailed) {
      const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      const char* verdict = line == kLogCrcCheckOk ? "crc_ok" : line == kLogCrcCheckFailed ? "crc_failed"
                                                                                          : "update_failed";
      Emit({{"event", "result"},
            {"verdict", verdict},
            {"text", QString::fromStdString(line)},
            {"bytes", static_cast<qint64>(image_.bytes)},
            {"blocks", static_cast<qint64>(image_.blocks)},
            {"duration_s", std::round(took * 1000.0) / 1000.0},
            {"image", QString::fromStdString(image_.path)},
            {"sha256", QString::fromStdString(image_.sha256)}});
    } else if (startsWith(kLogCurrentFirmwareVersion)) {
      Emit({{"event", "firmware_after"},
            {"firmware", QString::fromStdString(line.substr(std::strlen(kLogCurrentFirmwareVersion)))}});
    } else if (line == kLogRemoved) {
      Emit({{"event", "removed"}, {"node", QString::fromStdString(node_)}});
    }
  }

 private:
  void Emit(QJsonObject event, const QString& time = {}) {
    event.insert("time", time.isEmpty() ? Rfc3339Now() : time);
    if (port_) event.insert("station", QString::fromStdString(*port_));
    const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
  }

  ImageFacts image_;
  std::optional<std::string> port_;
  std::string node_;
  std::string bootloader_;
  QString attachedAt_;
  std::chrono::steady_clock::time_point started_{};
};

// No display: shows nothing, and hands each line appended to the main
// window's event log to standard output at once.
class LogToStdoutView final : public View {
 public:
  LogToStdoutView(UpdateTally& tally, JsonEvents* json) : tally_(tally), json_(json) {}

  bool OutputLost() const { return lost_; }
  void SetJson(JsonEvents* json) { json_ = json; }
  void SetProgress(korrin::console::ProgressReport* progress) { progress_ = progress; }

  FontMetrics Metrics(const DialogTemplate&) override { return {}; }
  void Attach(CDialog&) override {}
  void Detach(CDialog&) override {}
  void Refresh(CDialog& dialog, int id) override {
    if (id != IDC_LOG_LIST || dynamic_cast<CKorrin_HIDDlg*>(&dialog) == nullptr || !dialog.window()) return;
    auto* log = dynamic_cast<ListBoxModel*>(dialog.window()->Control(IDC_LOG_LIST));
    if (log == nullptr) return;
    const auto& rows = log->rows();
    bool end = false;
    // With --json the log is for people only and goes beside the events.
    std::FILE* out = json_ ? stderr : stdout;
    if (progress_ && printed_ < rows.size()) {
      progress_->BeforeOutput();
      progress_->LogLine();
    }
    for (; printed_ < rows.size(); ++printed_) {
      std::fputs(rows[printed_].c_str(), out);
      std::fputc('\n', out);
      if (json_) json_->OnLine(rows[printed_]);
      end = tally_.OnLine(rows[printed_]) || end;
    }
    if (!Written(json_ ? "the events" : "the log", lost_)) end = true;
    if (progress_) progress_->AfterOutput();
    if (end) dialog.EndDialog(IDCANCEL);
  }
  int ShowMessageBox(const MessageBoxRequest& request) override {
    if (progress_) progress_->BeforeOutput();
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return IDOK;
  }
  FileDialogAnswer ShowFileDialog(const FileDialogRequest&) override { return {}; }
  UINT TrackPopupMenu(CDialog&, const std::vector<MenuEntry>&, int, int) override { return 0; }

 private:
  UpdateTally& tally_;
  JsonEvents* json_;
  korrin::console::ProgressReport* progress_ = nullptr;
  std::size_t printed_ = 0;
  bool lost_ = false;
};

// The one line at start: what will be written to each device, and that the
// program now waits. Read as the transfer will read it; the file is released
// again at once.
ImageFacts SayWhatWeWaitFor(const std::string& path, std::optional<unsigned> count,
                            const std::optional<std::string>& port) {
  korrin::image::LoadError error;
  auto image = korrin::image::LoadedImage::Load(path, &error);
  korrin::console::ImageSummary summary;
  summary.path = path;
  ImageFacts facts;
  facts.path = path;
  if (image) {
    summary.version = image->Version();
    summary.blocks = image->BlockCount();
    const auto bytes = image->Bytes();
    facts.bytes = bytes.size();
    facts.blocks = summary.blocks;
    facts.sha256 = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                            QCryptographicHash::Sha256)
                       .toHex()
                       .toStdString();
  } else {
    summary.refusal = error.reason;
  }
  image.reset();
  std::fprintf(stderr, "korrin-hid-console: %s\n", korrin::console::StartLine(summary, count, port).c_str());
  return facts;
}

// --list: one line (or JSON object) per present interface of the vendor.
int List(bool json) {
  const auto present = korrin::hid::ListPresent(0x16D0);
  for (const auto& item : present) {
    const std::string holder = item.holder > 0 ? "held by pid " + std::to_string(item.holder)
                               : item.holder < 0 ? "held by another program"
                                                 : "free";
    if (json) {
      QJsonObject object{{"node", QString::fromStdString(item.node)},
                         {"port", QString::fromStdString(item.port)},
                         {"vendor_id", QString::fromStdString(Hex4(item.attributes.vendorId))},
                         {"product_id", QString::fromStdString(Hex4(item.attributes.productId))},
                         {"version_number", QString::fromStdString(Hex4(item.attributes.versionNumber))},
                         {"held", item.holder != 0}};
      if (item.holder > 0) object.insert("holder_pid", static_cast<qint64>(item.holder));
      std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
      std::fputc('\n', stdout);
    } else {
      std::printf("%s  port %s  vendor %s  product %s  version %s  %s\n", item.node.c_str(),
                  item.port.empty() ? "(none)" : item.port.c_str(), Hex4(item.attributes.vendorId).c_str(),
                  Hex4(item.attributes.productId).c_str(), Hex4(item.attributes.versionNumber).c_str(),
                  holder.c_str());
    }
  }
  if (present.empty()) std::fprintf(stderr, "korrin-hid-console: no interface of vendor 0x16D0 is present\n");
  bool lost = false;
  return Written("the list", lost) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::KeepRunningOnClosedOutput();
  std::optional<std::string> imagePath;
  std::optional<unsigned> count;
  std::optional<std::string> port;
  bool json = false;
  bool list = false;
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
    } else if (options && arg == "--port") {
      if (port) return Usage("--port may be given once");
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("--port needs a port, as --list names it");
      port = std::string(argv[++i]);
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--list") {
      list = true;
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
  if (list) {
    if (imagePath || count || port) return Usage("--list takes no image, --count or --port");
    return List(json);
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

  korrin::hid::LinuxBackendOptions backendOptions = korrin::ui::LinuxHidOptions(argc > 0 ? argv[0] : nullptr);
  backendOptions.port = port;
  korrin::hid::InstallSystem(korrin::hid::MakeLinuxBackend(std::move(backendOptions)));
  UpdateTally tally(count);
  std::unique_ptr<JsonEvents> events;
  std::unique_ptr<korrin::console::ProgressReport> progress;
  auto view = std::make_shared<LogToStdoutView>(tally, nullptr);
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
      SetMessageSpy(nullptr);
      if (progress) progress->BeforeOutput();
      return;
    }
    mainDialog = main;
    if (imagePath && !korrin::console::BrowseTo(*main, *imagePath)) {
      badImage = true;
      main->EndDialog(IDCANCEL);
      return;
    }
    ImageFacts facts = SayWhatWeWaitFor(main->m_strImagePath, count, port);
    korrin::console::ProgressReport::Options progressOptions;
    progressOptions.port = port;
    progressOptions.blocks = facts.blocks;
    progressOptions.payloadBytes = facts.bytes >= korrin::image::kHeaderSize ? facts.bytes - korrin::image::kHeaderSize : 0;
    // A pipe, a file or the journal gets no line: it would only be noise there.
    if (isatty(STDERR_FILENO)) {
      progressOptions.terminal = stderr;
      progressOptions.columns = [] {
        winsize size{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? std::size_t{size.ws_col} : std::size_t{0};
      };
    }
    if (json) {
      events = std::make_unique<JsonEvents>(std::move(facts), port);
      view->SetJson(events.get());
      // Out at once: a reader on a pipe (a station) would otherwise get
      // them all with the verdict, when the next log line flushes.
      progressOptions.json = [&events](const QJsonObject& event) {
        events->Progress(event);
        std::fflush(stdout);
      };
    }
    progress = std::make_unique<korrin::console::ProgressReport>(std::move(progressOptions));
    view->SetProgress(progress.get());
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
  view->SetProgress(nullptr);
  SetModalHook(nullptr);
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
  close(signalFd);
  if (badImage) return 2;
  if (view->OutputLost()) return 1;
  return tally.ExitStatus();
}
