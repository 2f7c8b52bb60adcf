// Test main for everything that runs windows of the window layer on
// Windows: the Win32 message loop of the main thread, with no display.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/window/event_loop.h"
#include "platform/window/event_loop_win32.h"

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  auto loop = korrin::window::MakeWin32EventLoop();
  if (!loop) {
    std::fputs("win32_test_main: the event loop's window could not be made\n", stderr);
    return 1;
  }
  korrin::window::InstallEventLoop(loop);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
