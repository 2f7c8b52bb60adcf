// wine_desktop_hold STAMP IDLE_SECONDS READY: joins Wine's desktop, makes
// the file READY, and stays on the desktop until the file STAMP has not been
// written for IDLE_SECONDS (or is gone).
//
// Wine's desktop process ends one second after the last program on the
// desktop has ended, and a program that starts just then can find it half
// gone: its message-only windows are then made without a message parent,
// and fail ("no driver could be loaded"). Tests start one program after
// another, a second or so apart, so they met this now and then. cmake/
// wine-run starts this program beside the tests and writes STAMP at every
// start and end of a program, so the desktop lives as long as programs keep
// coming and ends a while after the last.
#include <windows.h>

#include <cwchar>

namespace {

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const ULONGLONG idle = static_cast<ULONGLONG>(std::wcstoul(argv[2], nullptr, 10)) * 10'000'000;
  // Joins the desktop, starting Wine's desktop process when there is none.
  ::GetDesktopWindow();
  const HANDLE ready = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(ready);
  for (;;) {
    WIN32_FILE_ATTRIBUTE_DATA stamp;
    if (!::GetFileAttributesExW(argv[1], GetFileExInfoStandard, &stamp)) return 0;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    if (Ticks(now) > Ticks(stamp.ftLastWriteTime) + idle) return 0;
    ::Sleep(1000);
  }
}
