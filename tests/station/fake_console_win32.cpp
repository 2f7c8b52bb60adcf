// A stand-in for korrin-hid-console.exe, as fake_console.sh is on Linux.
//
//   --port PORT --json -- IMAGE   replays %FAKE_CONSOLE_DIR%\PORT.RUN (RUN
//       counts this port's starts from 1): each line a recorded JSON event
//       (its recorded port replaced by PORT) or a command: "!exit N" ends
//       with status N, "!crash" ends as a crash does (0xC0000005), "!say
//       TEXT" writes TEXT to standard error, "!pause S" waits S seconds. Then, or
//       without a script, it waits for Ctrl+Break or Ctrl+C as a console
//       between two devices does, notes which in PORT.stopped and ends with
//       status 1, as an interrupted console.
//   --list --json   writes %FAKE_CONSOLE_DIR%\list as it stands (the present
//       interfaces, one JSON object a line).
//   --echo ARG...   for the spawn tests: writes each ARG on a line of its
//       own (the last without its newline), "to standard error" on standard
//       error, and ends with status 5.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

HANDLE stopEvent = nullptr;
std::atomic<DWORD> stopKind{0};

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stopKind.store(event);
  ::SetEvent(stopEvent);
  return TRUE;
}

std::string Replace(std::string line, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size()) line.replace(at, from.size(), to);
  return line;
}

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--echo") {
    for (std::size_t i = 1; i < args.size(); ++i) Out(args[i] + (i + 1 < args.size() ? "\n" : ""));
    std::fputs("to standard error\n", stderr);
    return 5;
  }
  const char* dirVariable = std::getenv("FAKE_CONSOLE_DIR");
  if (dirVariable == nullptr) {
    std::fputs("fake console: FAKE_CONSOLE_DIR is not set\n", stderr);
    return 2;
  }
  const std::string dir = dirVariable;
  if (!args.empty() && args[0] == "--list") {
    std::ifstream list(dir + "/list");
    for (std::string line; std::getline(list, line);) Out(line + "\n");
    return 0;
  }
  std::string port;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--port") port = args[i + 1];
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(&OnControl, TRUE);
  // Binary files: the test reads them with POSIX tools.
  int run = 1;
  {
    std::ifstream runs(dir + "/" + port + ".runs");
    if (runs >> run) ++run;
    std::ofstream(dir + "/" + port + ".runs", std::ios::binary) << run << "\n";
  }
  std::ifstream script(dir + "/" + port + "." + std::to_string(run));
  for (std::string line; std::getline(script, line);) {
    if (line.rfind("!exit ", 0) == 0) return std::atoi(line.c_str() + 6);
    if (line == "!crash") ::TerminateProcess(::GetCurrentProcess(), 0xC0000005);
    if (line.rfind("!say ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str() + 5);
      std::fflush(stderr);
    } else if (line.rfind("!pause ", 0) == 0) {
      ::Sleep(static_cast<DWORD>(std::atof(line.c_str() + 7) * 1000));
    } else {
      Out(Replace(line, "usb-station.1-1", port) + "\n");
    }
  }
  ::WaitForSingleObject(stopEvent, INFINITE);
  std::ofstream(dir + "/" + port + ".stopped", std::ios::app | std::ios::binary) << (stopKind.load() == CTRL_BREAK_EVENT ? "BREAK" : "C")
                                                               << "\n";
  return 1;
}
