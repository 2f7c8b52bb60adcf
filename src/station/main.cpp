// korrin-hid-station: one screen for a production station. It runs one
// korrin-hid-console --port PORT --json per port and draws what their
// events say: a line per port and the totals. The consoles do the work,
// each on its own device; the station only starts them, reads them, starts
// again one that ends by itself, and ends them all when asked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "platform/process.h"
#include "station/host.h"
#include "station/spawn.h"
#include "station/station_model.h"

namespace {

using namespace std::chrono_literals;
using korrin::station::Clock;

constexpr const char* kUsage =
    "usage: korrin-hid-station IMAGE [--port PORT ...] [--record FILE] [--console PROGRAM]\n"
    "\n"
    "One screen for a production station: runs one korrin-hid-console per port,\n"
    "each programming every device plugged into its port with IMAGE, and shows\n"
    "a line per port and the totals.\n"
    "\n"
    "  IMAGE            the firmware image (a .bin file) every console writes\n"
    "  --port PORT      a physical port, as korrin-hid-console --list names it;\n"
    "                   may be given several times. Without it, a console is\n"
    "                   started for each port on which a device of vendor\n"
    "                   0x16D0 appears, from its first device on\n"
    "  --record FILE    append every console's JSON events (each names its port\n"
    "                   as \"station\") to FILE, one per line, as they come\n"
    "  --console PROGRAM  the console to run (default: korrin-hid-console beside\n"
    "                   this program, else from PATH)\n"
    "  --help           show this text\n"
    "\n"
    "On a terminal the screen is redrawn in place; otherwise each change of a\n"
    "port and of the totals is one plain line (for a log or the journal). A\n"
    "console that ends by itself is said, counted and started again.\n"
    "\n"
    "Ctrl+C and SIGTERM (on Windows Ctrl+C and Ctrl+Break) end every console\n"
    "(a transfer stops between two blocks) and print the totals. Exit status:\n"
    "0 when no update failed, 1 when one did, 2 when the arguments are wrong or\n"
    "the image cannot be used.\n";

// Prints the problem and then the usage to standard error. 2 is the exit status for wrong
// arguments.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "korrin-hid-station: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Set by the callback given to OnStopRequest and read on each pass of the main loop, so it is
// atomic.
std::atomic<bool> stopAsked{false};
void AskStop() { stopAsked.store(true); }

// What the consoles' reader threads hand to the station's thread.
struct Event {
  // kLine carries a standard output line and kError a standard error line; kEnded carries only the
  // exit status.
  enum class Kind { kLine, kError, kEnded } kind;
  std::string port;
  std::string text;
  korrin::station::ExitStatus status;
};

// Queues events from the reader threads for the main loop. Put may be called from any thread; Take
// is called by the main loop, whose pace it also sets.
class Inbox {
 public:
  void Put(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so the woken thread does not block on the mutex at
    // once.
    ready_.notify_one();
  }
  // Waits at most `timeout` for the first; takes all there are.
  std::deque<Event> Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // On timeout this returns an empty deque, so the loop still checks deadlines and redraws.
    ready_.wait_for(lock, timeout, [&] { return !events_.empty(); });
    std::deque<Event> taken;
    // The swap hands over every queued event at once and leaves the queue empty, all under the
    // lock.
    taken.swap(events_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

// The record, when one is kept; a line it cannot take is said once.
class Record {
 public:
  explicit Record(std::unique_ptr<korrin::station::RecordFile> file) : file_(std::move(file)) {}
  void Append(const std::string& line) {
    std::string error;
    // Without a file, lines are dropped silently. After the first failure, each line is still
    // tried, but later failures are not said.
    if (file_ && !file_->Append(line, &error) && !warned_) {
      std::fprintf(stderr, "korrin-hid-station: cannot append to the record: %s\n", error.c_str());
      warned_ = true;
    }
  }

 private:
  std::unique_ptr<korrin::station::RecordFile> file_;
  bool warned_ = false;
};

// The screen: in place on a terminal, plain lines otherwise.
class Screen {
 public:
  explicit Screen(korrin::station::Terminal& terminal) : terminal_(terminal.InPlace()), window_(terminal) {}

  // A line of its own above the port lines (or in the log).
  void Say(const std::string& text) {
    // Clearing the block first puts the text where the block stood. Emptying shown_ makes the next
    // Draw repaint in full instead of skipping it as unchanged.
    if (terminal_) {
      window_.Clear();
      shown_.clear();
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  void Draw(korrin::station::StationModel& model, Clock::time_point now) {
    if (terminal_) {
      auto lines = model.PortLines(now);
      lines.push_back(model.TotalsLine(now));
      // Most wake-ups change nothing that is shown.
      if (lines == shown_) return;
      window_.Draw(lines);
      shown_ = std::move(lines);
      return;
    }
    // On a plain log, a port's line is printed only when its phase changes, so a log gets one line
    // per phase rather than one per wake-up.
    const auto lines = model.PortLines(now);
    bool printed = false;
    // The lines stand in the model's order of the ports, not in the order
    // they were added.
    const auto& ports = model.Ports();
    for (std::size_t i = 0; i < ports.size() && i < lines.size(); ++i) {
      const std::string phase = model.Phase(ports[i]);
      // phases_ starts empty for a port, so a first phase that is empty prints nothing, and any
      // other first phase prints.
      if (phases_[ports[i]] == phase) continue;
      phases_[ports[i]] = phase;
      std::printf("%s\n", lines[i].c_str());
      printed = true;
    }
    const auto& t = model.totals();
    // Only the counts are compared, not the totals line, whose text takes `now` and may differ on
    // each wake-up.
    const std::tuple<unsigned, unsigned, unsigned> totals{t.programmed, t.failed, t.consoleEnds};
    if (totals != lastTotals_) {
      lastTotals_ = totals;
      std::printf("%s\n", model.TotalsLine(now).c_str());
      printed = true;
    }
    if (printed) std::fflush(stdout);
  }

  void Logged(korrin::station::StationModel& model, Clock::time_point now) {
    // On a terminal the loop's own Draw after the batch shows the change.
    if (!terminal_) Draw(model, now);
  }

  // The last word: the totals once more on a plain log.
  void Final(korrin::station::StationModel& model, Clock::time_point now) {
    // On a terminal this repaints the block once the ports are marked as stopping.
    Draw(model, now);
    if (!terminal_) {
      std::printf("%s\n", model.TotalsLine(now).c_str());
      std::fflush(stdout);
    }
  }

 private:
  bool terminal_;
  korrin::station::Terminal& window_;
  std::vector<std::string> shown_;  // on a terminal: the block as drawn last
  // Per port: the phase last printed on a plain log.
  std::map<std::string, std::string> phases_;
  // The last printed counts of programmed, failed and console ends. Starting at zero means no
  // totals line prints until one of them rises.
  std::tuple<unsigned, unsigned, unsigned> lastTotals_{0, 0, 0};
};

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
  std::optional<std::string> image;
  std::vector<std::string> givenPorts;
  std::optional<std::string> recordPath;
  std::optional<std::string> consolePath;
  // Cleared by --. After that, every argument is taken as the image, even one that begins with a
  // dash.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      // A missing or empty value counts as absent. Otherwise i moves past the value, so the loop
      // does not read it as an argument.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return std::nullopt;
      (void)what;
      return std::string(argv[++i]);
    };
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (options && arg == "--port") {
      auto port = value("--port");
      if (!port) return Usage("--port needs a port, as korrin-hid-console --list names it");
      // A port given twice would get two consoles on one port, so it is refused.
      for (const auto& given : givenPorts)
        if (given == *port) return Usage("port " + *port + " is given twice");
      givenPorts.push_back(*port);
    } else if (options && arg == "--record") {
      if (recordPath) return Usage("--record may be given once");
      recordPath = value("--record");
      if (!recordPath) return Usage("--record needs a file");
    } else if (options && arg == "--console") {
      if (consolePath) return Usage("--console may be given once");
      consolePath = value("--console");
      if (!consolePath) return Usage("--console needs a program");
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (image) {
      return Usage("only one image may be given");
    } else if (arg.empty()) {
      return Usage("the image name is empty");
    } else {
      image = std::string(arg);
    }
  }
  if (!image) return Usage("no image given");
  {
    // Every console would refuse it, one after the other, for ever.
    korrin::image::LoadError error;
    // The image is loaded here only to check it and to print its version and block count. The
    // consoles get the path, not this copy, which is dropped at the end of the block.
    auto loaded = korrin::image::LoadedImage::Load(*image, &error);
    if (!loaded) {
      std::fprintf(stderr, "korrin-hid-station: image %s cannot be used (%s)\n", image->c_str(),
                   error.reason.c_str());
      return 2;
    }
    // With given ports, the lambda joins them with commas, as in "ports A, B". The c_str of the
    // temporary lives until the end of the printf call.
    std::printf("korrin-hid-station: image %s, version %s, %u blocks; %s\n", image->c_str(),
                loaded->Version().c_str(), loaded->BlockCount(),
                givenPorts.empty() ? "watching for devices of vendor 0x16D0 on every port"
                                   : ("ports " + [&] {
                                       std::string list;
                                       for (const auto& p : givenPorts) list += (list.empty() ? "" : ", ") + p;
                                       return list;
                                     }()).c_str());
    std::fflush(stdout);
  }
  std::unique_ptr<korrin::station::RecordFile> recordFile;
  // A record that cannot be opened ends the run with status 2 before any console starts.
  if (recordPath) {
    std::string error;
    recordFile = korrin::station::RecordFile::Open(*recordPath, &error);
    if (!recordFile) {
      std::fprintf(stderr, "korrin-hid-station: cannot open the record %s: %s\n", recordPath->c_str(), error.c_str());
      return 2;
    }
  }
  Record record(std::move(recordFile));
  const std::string console = consolePath ? *consolePath : korrin::station::DefaultConsole();
  // Installed before any console starts, so a stop asked during start-up is seen by the loop's
  // first pass.
  korrin::station::OnStopRequest(AskStop);

  const auto started = Clock::now();
  korrin::station::StationModel model(started, korrin::station::LocalNow());
  korrin::station::Terminal terminal;
  Screen screen(terminal);
  Inbox inbox;

  // Per port. running is true from a successful Spawn until that child's ended event. restartAt is
  // set when a start fails or a console ends; it is cleared by start and by a stop. lastError is
  // the console's latest standard error line.
  struct Runner {
    std::unique_ptr<korrin::station::Child> child;
    bool running = false;
    std::optional<Clock::time_point> restartAt;
    std::string lastError;
  };
  std::map<std::string, Runner> runners;
  // Ports in the order they were added, for the Stopping calls after the loop.
  std::vector<std::string> ports;
  bool stopping = false;

  // Spawning replaces the runner's child. Each callback copies the port and reaches the inbox by
  // reference; inbox is declared before runners and outlives them.
  auto start = [&](const std::string& port) {
    Runner& runner = runners[port];
    runner.restartAt.reset();
    // What an earlier console of the port said is not this one's last word.
    runner.lastError.clear();
    korrin::station::ChildOutput output;
    output.stdoutLine = [&inbox, port](std::string line) { inbox.Put({Event::Kind::kLine, port, std::move(line), {}}); };
    output.stderrLine = [&inbox, port](std::string line) { inbox.Put({Event::Kind::kError, port, std::move(line), {}}); };
    output.ended = [&inbox, port](korrin::station::ExitStatus status) {
      inbox.Put({Event::Kind::kEnded, port, {}, status});
    };
    std::string error;
    // The -- comes before the image, so an image name that begins with a dash reaches the console
    // as a name.
    runner.child = korrin::station::Spawn({console, "--port", port, "--json", "--", *image}, std::move(output), &error);
    runner.running = runner.child != nullptr;
    if (!runner.running) {
      screen.Say(port + ": cannot start " + console + ": " + error + "; trying again in 5 s");
      runner.restartAt = Clock::now() + 5s;
    }
  };
  auto addPort = [&](const std::string& port) {
    // A known port is ignored, so a port that discovery reports again starts nothing.
    if (runners.count(port)) return;
    ports.push_back(port);
    model.AddPort(port);
    start(port);
  };
  for (const auto& port : givenPorts) addPort(port);

  std::optional<Clock::time_point> lastScan;
  korrin::station::PortDiscovery discovery(console);
  std::optional<Clock::time_point> stopDeadline;
  for (;;) {
    // The 250 ms wait bounds each pass, so restarts, scans, stop deadlines and the screen move on
    // even when no event comes.
    auto events = inbox.Take(250ms);
    const auto now = Clock::now();
    for (auto& event : events) {
      // Every event's port was put into runners by start, so operator[] here finds an existing
      // entry.
      Runner& runner = runners[event.port];
      switch (event.kind) {
        case Event::Kind::kLine: {
          // A line goes to the record only when the model's ConsoleLine returns true for it.
          if (model.ConsoleLine(event.port, event.text, now)) record.Append(event.text);
          // A log gets every change, however many came at once.
          screen.Logged(model, now);
          break;
        }
        case Event::Kind::kError:
          // Only the latest standard error line is kept, for the report when the console ends.
          runner.lastError = event.text;
          break;
        case Event::Kind::kEnded: {
          runner.running = false;
          runner.child.reset();
          // During a stop, an end is expected: it is neither recorded nor counted, and nothing is
          // restarted.
          if (stopping) break;
          const std::string why = korrin::station::Describe(event.status);
          nlohmann::json ended{{"event", "console_ended"},
                               {"status", why},
                               {"station", event.port},
                               {"time", korrin::station::UtcNowRfc3339()}};
          // last_error is added only when the console said something on standard error.
          if (!runner.lastError.empty()) ended["last_error"] = runner.lastError;
          // The console's words may be in any encoding; the record stays JSON.
          record.Append(ended.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          model.ConsoleEndedUnexpectedly(event.port, why);
          screen.Say(event.port + ": the console ended unexpectedly (" + why +
                     (runner.lastError.empty() ? "" : "; it said: " + runner.lastError) + "); starting it again");
          // Not at once: a console that cannot run would otherwise spin.
          runner.restartAt = now + 1s;
          break;
        }
      }
    }
    // Runs once per stop. Restarts are cancelled and each live console is asked to end; Stop
    // returning false means it was ended at once instead.
    if (stopAsked.load() && !stopping) {
      stopping = true;
      stopDeadline = now + 10s;
      for (auto& [port, runner] : runners) {
        runner.restartAt.reset();
        if (runner.child && !runner.child->Stop())
          screen.Say(port + ": the console could not be asked to end between two reports; it was ended at once");
      }
    }
    if (stopping) {
      bool anyRunning = false;
      // The loop ends only after every console's ended event has arrived.
      for (auto& [port, runner] : runners) anyRunning = anyRunning || runner.running;
      if (!anyRunning) break;
      // If the consoles have not all ended after 10 s, each child still held is killed; this
      // repeats every further 10 s.
      if (now >= *stopDeadline) {
        for (auto& [port, runner] : runners)
          if (runner.child) runner.child->Kill();
        stopDeadline = now + 10s;
      }
      // While stopping, there are no restarts, scans or redraws.
      continue;
    }
    for (auto& [port, runner] : runners)
      if (runner.restartAt && now >= *runner.restartAt) start(port);
    // Discovery runs only when no --port was given, at most once a second; Look itself decides
    // whether the full port listing is needed.
    if (givenPorts.empty() && (!lastScan || now - *lastScan >= 1s)) {
      lastScan = now;
      for (const auto& port : discovery.Look()) addPort(port);
    }
    screen.Draw(model, now);
  }
  // Each port is marked as stopping in the model before the final screen is drawn.
  for (const auto& port : ports) model.Stopping(port);
  // Destroys every runner's Child. After a normal stop their ended events have all been seen;
  // after the kill loop they were killed.
  runners.clear();
  screen.Final(model, Clock::now());
  // The exit status depends only on failed updates; a console that ended unexpectedly does not
  // change it.
  return model.AnyFailed() ? 1 : 0;
}
