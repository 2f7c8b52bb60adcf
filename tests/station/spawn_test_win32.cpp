// The Win32 spawn: what a console is given reaches it as given, its output
// comes back a line at a time, and how it ended is told. The child is the
// stand-in console (fake_console_win32.cpp).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_text.h"
#include "../support/scratch_dir.h"
#include "station/command_line_win32.h"
#include "station/spawn.h"

namespace korrin::station {
namespace {

using namespace std::chrono_literals;

// Built on Linux and run under Wine, the build's paths are on Wine's
// drive Z:.
std::string FakeConsole() {
  const std::string path = KORRIN_FAKE_CONSOLE;
  return path.front() == '/' ? "Z:" + path : path;
}

struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::optional<ExitStatus> end;

  ChildOutput Output() {
    ChildOutput output;
    output.stdoutLine = [this](std::string line) { Put(&out, std::move(line)); };
    output.stderrLine = [this](std::string line) { Put(&err, std::move(line)); };
    output.ended = [this](ExitStatus status) {
      std::lock_guard<std::mutex> lock(mutex);
      end = status;
      changed.notify_all();
    };
    return output;
  }
  void Put(std::vector<std::string>* to, std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    to->push_back(std::move(line));
    changed.notify_all();
  }
  // Bounded: a Wine process starts in well under a second.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, done);
  }
};

TEST(CommandLineTest, EveryArgumentSplitsBackAsItWas) {
  const std::vector<std::wstring> arguments{
      L"plain",           L"two words",       L"",          L"tab\there",      L"quote\"inside",
      L"\"quoted\"",      L"trailing\\",      L"dir\\ x\\", L"back\\\\\"slash", L"C:\\Program Files\\k\\",
      L"\u00fcn\u00efcode \u2713", L"\\\\server\\share",
  };
  for (const auto& argument : arguments) {
    const std::wstring line = L"program.exe " + QuoteArgument(argument) + L" next";
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 3) << platform::win32::Utf8FromWide(line);
    EXPECT_EQ(std::wstring(split[1]), argument) << platform::win32::Utf8FromWide(line);
    EXPECT_EQ(std::wstring(split[2]), L"next");
    ::LocalFree(split);
  }
  // Nothing is quoted that needs no quotes.
  EXPECT_EQ(QuoteArgument(L"--port"), L"--port");
  std::wstring line;
  EXPECT_FALSE(WindowsCommandLine({"a", std::string("b\0c", 3)}, &line));
  EXPECT_FALSE(WindowsCommandLine({"a", "\xff"}, &line));
}

TEST(SpawnTest, TheChildGetsItsArgumentsAndItsOutputComesBackByLine) {
  const std::vector<std::string> given{"plain", "two words", "", "quote\"inside", "trailing\\", "C:\\Program Files\\",
                                       "\xc3\xbcn\xc3\xaf" "code \xe2\x9c\x93"};
  std::vector<std::string> argv{FakeConsole(), "--echo"};
  argv.insert(argv.end(), given.begin(), given.end());
  Collected collected;
  std::string error;
  auto child = Spawn(argv, collected.Output(), &error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(collected.WaitFor([&] { return collected.end.has_value(); }));
  std::lock_guard<std::mutex> lock(collected.mutex);
  // The last argument comes without its newline, and is a line all the same.
  EXPECT_EQ(collected.out, given);
  EXPECT_EQ(collected.err, std::vector<std::string>{"to standard error"});
  EXPECT_EQ(*collected.end, (ExitStatus{true, 5}));
  EXPECT_EQ(Describe(*collected.end), "status 5");
}

TEST(SpawnTest, AProgramThatIsNotThereIsNotStarted) {
  testing::ScratchDir dir("korrin-spawn");
  Collected collected;
  std::string error;
  EXPECT_EQ(Spawn({dir.Path("absent.exe")}, collected.Output(), &error), nullptr);
  EXPECT_NE(error.find("cannot start it"), std::string::npos) << error;
}

class WaitingChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::SetEnvironmentVariableA("FAKE_CONSOLE_DIR", dir_.root().string().c_str()));
    // It says it is there, then waits to be stopped.
    std::ofstream(dir_.Path("p1.1")) << "{\"event\":\"hello\"}\n";
  }
  std::unique_ptr<Child> StartWaiting(Collected& collected) {
    std::string error;
    auto child = Spawn({FakeConsole(), "--port", "p1", "--json", "--", "fw.bin"}, collected.Output(), &error);
    EXPECT_NE(child, nullptr) << error;
    EXPECT_TRUE(collected.WaitFor([&] { return !collected.out.empty(); }));
    return child;
  }
  std::string Stopped() {
    std::ifstream in(dir_.Path("p1.stopped"));
    std::string kind;
    in >> kind;
    return kind;
  }
  testing::ScratchDir dir_{"korrin-spawn"};
};

TEST_F(WaitingChildTest, KillEndsItAndTheEndSaysTheStationEndedIt) {
  Collected collected;
  auto child = StartWaiting(collected);
  ASSERT_NE(child, nullptr);
  child->Kill();
  ASSERT_TRUE(collected.WaitFor([&] { return collected.end.has_value(); }));
  EXPECT_EQ(*collected.end, (ExitStatus{false, 1}));
  EXPECT_EQ(Describe(*collected.end), "ended by the station (status 1)");
  EXPECT_EQ(Stopped(), "");
}

// Ctrl+Break reaches a process group only through a console the station
// shares with it; without one (a service, or Wine with its output on
// files) Stop ends the child at once and says so.
TEST_F(WaitingChildTest, StopAsksWithCtrlBreakOrEndsItAndSaysSo) {
  Collected collected;
  auto child = StartWaiting(collected);
  ASSERT_NE(child, nullptr);
  const bool asked = child->Stop();
  ASSERT_TRUE(collected.WaitFor([&] { return collected.end.has_value(); }));
  if (asked) {
    EXPECT_EQ(*collected.end, (ExitStatus{true, 1}));
    EXPECT_EQ(Stopped(), "BREAK");
  } else {
    EXPECT_EQ(*collected.end, (ExitStatus{false, 1}));
    EXPECT_EQ(Stopped(), "");
  }
  std::printf("Stop: %s\n", asked ? "Ctrl+Break delivered" : "no console to deliver Ctrl+Break; ended at once");
}

TEST_F(WaitingChildTest, ACrashReadsAsWindowsWritesIt) {
  std::ofstream(dir_.Path("p1.1")) << "{\"event\":\"hello\"}\n!crash\n";
  Collected collected;
  auto child = StartWaiting(collected);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(collected.WaitFor([&] { return collected.end.has_value(); }));
  EXPECT_EQ(*collected.end, (ExitStatus{true, static_cast<int>(0xC0000005u)}));
  EXPECT_EQ(Describe(*collected.end), "status 0xC0000005");
}

}  // namespace
}  // namespace korrin::station
