// The running process on Windows.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/win32_text.h"

namespace korrin::platform {

using win32::Utf8FromWide;

std::string ExecutablePath() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) return {};
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    if (module.size() >= 32768) return {};
    module.resize(module.size() * 2);
  }
  // The name the file system gives the file itself, links resolved; the
  // module's own name when it cannot say.
  HANDLE file = ::CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Utf8FromWide(module);
  std::wstring final(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(file);
  if (n == 0 || n >= final.size()) return Utf8FromWide(module);
  final.resize(n);
  // \\?\C:\... and \\?\UNC\server\... back to the names people know.
  std::wstring_view name = final;
  if (name.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + Utf8FromWide(name.substr(8));
  if (name.substr(0, 4) == L"\\\\?\\") name.remove_prefix(4);
  return Utf8FromWide(name);
}

void UseUtf8Arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return;
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.clear();
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  pointers.clear();
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

void UseUtf8StandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace korrin::platform
