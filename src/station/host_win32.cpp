#include <windows.h>
// After windows.h, which they need.
#include <setupapi.h>
// MinGW-w64's hidsdi.h declares hid.dll's calls without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/win32_text.h"
#include "station/host.h"
#include "station/spawn.h"

namespace korrin::station {
namespace {

using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Utf8FromWide(std::wstring_view(text, n)) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

class Win32Record final : public RecordFile {
 public:
  explicit Win32Record(HANDLE file) : file_(file) {}
  ~Win32Record() override { ::CloseHandle(file_); }
  bool Append(const std::string& line, std::string* error) override {
    const std::string whole = line + '\n';
    DWORD written = 0;
    if (::WriteFile(file_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) &&
        written == whole.size())
      return true;
    *error = written == 0 ? SystemMessage(::GetLastError()) : "a short write";
    return false;
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string* error) {
  std::wstring name;
  if (path.empty() || !WideFromUtf8(path, &name)) {
    *error = "not a name Windows can hold";
    return nullptr;
  }
  // Append rights only: every write goes to the end, as the file then
  // stands, whoever else appends; nothing here can truncate or overwrite.
  // Readers (and other appenders) may have it open meanwhile.
  HANDLE file = ::CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemMessage(::GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32Record>(file);
}

namespace {
HANDLE Screen() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
}  // namespace

Terminal::Terminal() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  inPlace_ = ::GetConsoleScreenBufferInfo(Screen(), &info) != 0;
}

Terminal::~Terminal() = default;

std::size_t Terminal::Columns() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Screen(), &info)) return 0;
  // A line as wide as the buffer would wrap in it, one wider than the
  // window would run off its edge.
  return static_cast<std::size_t>(std::min<int>(info.dwSize.X, info.srWindow.Right - info.srWindow.Left + 1));
}

void Terminal::Draw(const std::vector<std::string>& lines) {
  std::fflush(stdout);
  HANDLE out = Screen();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (lines.empty() || !::GetConsoleScreenBufferInfo(out, &info)) return;
  // Rows for a block that has grown: made as printing makes them, so that
  // the buffer scrolls at its end. The cursor stays below the block.
  if (lines.size() > drawn_) {
    const std::wstring rows(lines.size() - drawn_, L'\n');
    DWORD done = 0;
    ::WriteConsoleW(out, rows.data(), static_cast<DWORD>(rows.size()), &done, nullptr);
    ::GetConsoleScreenBufferInfo(out, &info);
    drawn_ = lines.size();
    top_ = std::max<int>(0, info.dwCursorPosition.Y - static_cast<int>(drawn_));
  }
  // The whole block in one call: each call is a round trip to the console,
  // and a block written cell by cell would flicker.
  const SHORT columns = info.dwSize.X;
  const std::size_t width = Columns();
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = info.wAttributes;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns) * drawn_, blank);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    std::wstring wide;
    WideFromUtf8(lines[row], &wide);
    if (width > 1 && wide.size() > width - 1) wide.resize(width - 1);
    for (std::size_t column = 0; column < wide.size(); ++column)
      cells[row * columns + column].Char.UnicodeChar = wide[column];
  }
  SMALL_RECT region{0, static_cast<SHORT>(top_), static_cast<SHORT>(columns - 1),
                    static_cast<SHORT>(top_ + static_cast<int>(drawn_) - 1)};
  ::WriteConsoleOutputW(out, cells.data(), COORD{columns, static_cast<SHORT>(drawn_)}, COORD{0, 0}, &region);
}

void Terminal::Clear() {
  if (drawn_ == 0) return;
  std::fflush(stdout);
  HANDLE out = Screen();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    DWORD done = 0;
    const COORD top{0, static_cast<SHORT>(top_)};
    ::FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(drawn_), top,
                                  &done);
    ::SetConsoleCursorPosition(out, top);
  }
  drawn_ = 0;
}

std::string DefaultConsole() {
  const std::string self = platform::ExecutablePath();
  const auto slash = self.find_last_of("\\/");
  if (slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + "korrin-hid-console.exe";
    std::wstring name;
    if (WideFromUtf8(beside, &name)) {
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return beside;
    }
  }
  return "korrin-hid-console.exe";
}

// The paths of the HID class's present interfaces, as SetupAPI lists them:
// no device is opened.
std::set<std::string> PortDiscovery::InterfacesNow() {
  std::set<std::string> paths;
  GUID hid;
  ::HidD_GetHidGuid(&hid);
  HDEVINFO set = ::SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA interface{};
  interface.cbSize = sizeof interface;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &interface); ++i) {
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (::SetupDiGetDeviceInterfaceDetailW(set, &interface, detail, size, nullptr, nullptr))
      paths.insert(Utf8FromWide(detail->DevicePath));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// The console names the ports (`--list --json`), from the same backend it
// then programs with, so both agree on every port's name.
std::vector<std::string> PortDiscovery::PortsNow() const {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  std::vector<std::string> ports;
  ChildOutput output;
  output.stdoutLine = [&](std::string line) {
    const auto listed = nlohmann::json::parse(line, nullptr, false);
    if (!listed.is_object()) return;
    const auto port = listed.find("port");
    if (port == listed.end() || !port->is_string() || port->get<std::string>().empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    ports.push_back(port->get<std::string>());
  };
  output.ended = [&](ExitStatus) {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    done.notify_one();
  };
  std::string error;
  auto child = Spawn({console_, "--list", "--json"}, std::move(output), &error);
  if (!child) return {};
  std::unique_lock<std::mutex> lock(mutex);
  // A listing takes a moment; one that hangs is ended, and looked at again
  // with the next new interface.
  if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return ended; })) {
    lock.unlock();
    child->Kill();
    child.reset();
    lock.lock();
  }
  return ports;
}

std::string UtcNowRfc3339() {
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                utc.wMinute, utc.wSecond, utc.wMilliseconds);
  return text;
}

std::string LocalNow() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond);
  return text;
}

}  // namespace korrin::station
