// korrin-hid.exe: its main window is a real dialog with the template's
// controls, and closing it ends the program.
#include <windows.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Found {
  DWORD processId;
  HWND window = nullptr;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM lParam) {
  auto* found = reinterpret_cast<Found*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char caption[64] = {};
  GetWindowTextA(window, caption, sizeof(caption));
  if (owner == found->processId && std::string(caption) == "Korrin Programmer" && IsWindowVisible(window)) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectClass(HWND window, LPARAM lParam) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reinterpret_cast<std::set<std::string>*>(lParam)->insert(lower);
  return TRUE;
}

TEST(KorrinHidExe, ShowsTheRealDialogAndEndsWhenClosed) {
  // The build's path of the program, through Wine's drive Z: (the root).
  std::string path = std::string("Z:") + KORRIN_HID_EXE;
  for (char& c : path) c = c == '/' ? '\\' : c;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      << path << ": " << GetLastError();

  Found found{process.dwProcessId};
  // Bounded: the program's window appears within a second or two.
  for (int i = 0; i < 400 && found.window == nullptr; ++i) {
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr && WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (found.window != nullptr) {
    std::set<std::string> classes;
    EnumChildWindows(found.window, CollectClass, reinterpret_cast<LPARAM>(&classes));
    for (const char* wanted : {"listbox", "combobox", "edit", "msctls_progress32", "button"}) {
      EXPECT_EQ(classes.count(wanted), 1u) << wanted;
    }
    // The window menu's entries are checked in the view's own tests: Wine's
    // menus cannot be read from another process.
    PostMessageA(found.window, WM_CLOSE, 0, 0);
  }
  const DWORD ended = WaitForSingleObject(process.hProcess, 20000);
  if (ended != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_NE(found.window, nullptr) << "no main window";
  EXPECT_EQ(ended, WAIT_OBJECT_0);
}

}  // namespace
