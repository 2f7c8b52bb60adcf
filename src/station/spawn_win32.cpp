#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/win32_text.h"
#include "station/command_line_win32.h"
#include "station/spawn.h"

namespace korrin::station {

std::string Describe(const ExitStatus& status) {
  const auto code = static_cast<std::uint32_t>(status.code);
  char number[24];
  // Exceptions' codes read as Windows writes them.
  if (code > 0xFFFF) std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  else std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  if (status.exited) return std::string("status ") + number;
  return std::string("ended by the station (status ") + number + ")";
}

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? platform::win32::Utf8FromWide(std::wstring_view(text, n)) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

// Reads one pipe to its end, a line at a time.
void ReadLines(HANDLE pipe, const std::function<void(std::string)>& deliver) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  auto hand = [&](std::string line) {
    // A program that writes text mode ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (deliver) deliver(std::move(line));
  };
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      hand(pending.substr(start, end - start));
    pending.erase(0, start);
  }
  // A last line without its newline is still a line.
  if (!pending.empty()) hand(std::move(pending));
  ::CloseHandle(pipe);
}

class Win32Child final : public Child {
 public:
  Win32Child(PROCESS_INFORMATION process, HANDLE out, HANDLE err, ChildOutput output)
      : process_(process.hProcess), id_(process.dwProcessId) {
    ::CloseHandle(process.hThread);
    reader_ = std::thread([this, out, err, output = std::move(output)] {
      // Standard error on a thread of its own: anonymous pipes cannot be
      // waited for together.
      std::thread errors([err, &output] { ReadLines(err, output.stderrLine); });
      ReadLines(out, output.stdoutLine);
      errors.join();
      ::WaitForSingleObject(process_, INFINITE);
      DWORD code = 0;
      ::GetExitCodeProcess(process_, &code);
      const bool killed = killed_;
      if (output.ended) output.ended(ExitStatus{!killed, static_cast<int>(code)});
    });
  }
  ~Win32Child() override {
    if (reader_.joinable()) reader_.join();
    ::CloseHandle(process_);
  }

  bool Stop() override {
    // Its process group has the child's id; the child shares our console.
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_)) return true;
    Kill();
    return false;
  }
  void Kill() override {
    // The handle is held until the destructor, so it is never another
    // process's; ending one that has ended already does nothing.
    killed_ = true;
    ::TerminateProcess(process_, 1);
  }

 private:
  HANDLE process_;
  DWORD id_;
  std::atomic<bool> killed_{false};
  std::thread reader_;
};

// Pipes whose write end is made inheritable only while one child is being
// made, so that no child started meanwhile on another thread holds another
// child's pipe open.
std::mutex creating;

}  // namespace

std::unique_ptr<Child> Spawn(const std::vector<std::string>& argv, ChildOutput output, std::string* error) {
  std::wstring line;
  if (argv.empty() || !WindowsCommandLine(argv, &line)) {
    if (error) *error = "the command line cannot be written (not UTF-8)";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(creating);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  auto fail = [&](const char* what) {
    const DWORD code = ::GetLastError();
    for (HANDLE h : {outRead, outWrite, errRead, errWrite})
      if (h) ::CloseHandle(h);
    if (error) *error = std::string(what) + ": " + SystemMessage(code);
    return nullptr;
  };
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return fail("no pipe");
  if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) return fail("no pipe");
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing == INVALID_HANDLE_VALUE ? nullptr : nothing;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  // A process group of its own: Ctrl+Break sent to it reaches it alone, and
  // an operator's Ctrl+C at the station's console does not reach it at all
  // (a new group ignores Ctrl+C), so the station alone decides when its
  // consoles end.
  const BOOL made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                     &startup, &process);
  const DWORD code = ::GetLastError();
  if (nothing != INVALID_HANDLE_VALUE) ::CloseHandle(nothing);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  outWrite = errWrite = nullptr;
  if (!made) {
    ::SetLastError(code);
    return fail("cannot start it");
  }
  return std::make_unique<Win32Child>(process, outRead, errRead, std::move(output));
}

namespace {
void (*stopCallback)() = nullptr;
BOOL WINAPI OnControl(DWORD event) {
  // The console window closed, log-off and shut-down keep Windows' own
  // handling: the process ends, and so do the consoles on that console.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (stopCallback) stopCallback();
  return TRUE;
}
}  // namespace

void OnStopRequest(void (*stop)()) {
  stopCallback = stop;
  ::SetConsoleCtrlHandler(&OnControl, TRUE);
}

}  // namespace korrin::station
