// Ctrl+C and Ctrl+Break end a Windows console run; the other control events
// are left to Windows, which ends the process.
#include "console/console_stop_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>

namespace {

// One control event, whether the handler must claim it, and a name used both to print the case and
// to name the test.
struct ControlCase {
  const char* name;
  DWORD event;
  bool handled;
};

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }

class ConsoleStopTest : public ::testing::TestWithParam<ControlCase> {
 protected:
  // The stop request outlives a case, so it is cleared before and after each one; otherwise a
  // handled Ctrl+C would fail the next case's first assertion.
  void SetUp() override { korrin::console::ForgetStopRequest(); }
  void TearDown() override { korrin::console::ForgetStopRequest(); }
};

// The return value and the stop flag must agree: only Ctrl+C and Ctrl+Break return true and ask
// the run to end.
TEST_P(ConsoleStopTest, OnlyCtrlCAndCtrlBreakAskTheRunToEnd) {
  const ControlCase& c = GetParam();
  ASSERT_FALSE(korrin::console::StopRequested());
  EXPECT_EQ(korrin::console::HandleConsoleControl(c.event), c.handled);
  EXPECT_EQ(korrin::console::StopRequested(), c.handled);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleStopTest,
                         ::testing::Values(ControlCase{"ctrl_c", CTRL_C_EVENT, true},
                                           ControlCase{"ctrl_break", CTRL_BREAK_EVENT, true},
                                           ControlCase{"close", CTRL_CLOSE_EVENT, false},
                                           ControlCase{"logoff", CTRL_LOGOFF_EVENT, false},
                                           ControlCase{"shutdown", CTRL_SHUTDOWN_EVENT, false}),
                         [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

}  // namespace
