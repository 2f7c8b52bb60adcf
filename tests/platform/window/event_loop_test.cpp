// The event loop's contract (event_loop.h), run against each implementation
// through the interface only: the loop is driven by its own modal runs, with
// a guard timer that ends a run which would otherwise never end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/event_loop.h"
#ifdef _WIN32
#include "platform/window/event_loop_win32.h"
#else
#include "platform/window/event_loop_qt.h"
#endif

namespace korrin::window::testing {
namespace {

struct Implementation {
  const char* name;
  std::function<std::shared_ptr<EventLoop>()> make;
};
void PrintTo(const Implementation& implementation, std::ostream* os) { *os << implementation.name; }

constexpr unsigned kGuardMs = 5000;

class EventLoopContract : public ::testing::TestWithParam<Implementation> {
 protected:
  // Runs `run` with a guard: true when something else ended it first.
  bool RunGuarded(ModalRun& run) {
    bool guardFired = false;
    const EventLoop::TimerId guard = loop_->StartTimer(kGuardMs, [&] {
      guardFired = true;
      run.Exit();
    });
    EXPECT_NE(guard, 0u);
    run.Run();
    loop_->StopTimer(guard);
    return !guardFired;
  }

  std::shared_ptr<EventLoop> loop_ = GetParam().make();
};

TEST_P(EventLoopContract, WakeUpsFromAnyThreadRunTheHandlerOnTheLoopsThreadNoneLost) {
  EXPECT_TRUE(loop_->IsLoopThread());
  bool onOtherThread = true;
  std::thread([&] { onOtherThread = loop_->IsLoopThread(); }).join();
  EXPECT_FALSE(onOtherThread);

  EXPECT_FALSE(loop_->PostWake());  // no handler yet: nothing is queued
  constexpr int kPosts = 500;
  const std::unique_ptr<ModalRun> run = loop_->NewModalRun();
  int handled = 0;
  int offThread = 0;
  loop_->SetWakeHandler([&] {
    ++handled;
    offThread += loop_->IsLoopThread() ? 0 : 1;
    if (handled == kPosts + 1) run->Exit();
  });
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(loop_->PostWake());
  });
  worker.join();
  // The last one, posted after every other, ends the run: none was lost.
  EXPECT_TRUE(loop_->PostWake());
  EXPECT_TRUE(RunGuarded(*run));
  EXPECT_EQ(handled, kPosts + 1);
  EXPECT_EQ(offThread, 0);
}

TEST_P(EventLoopContract, AWakeUpPostedBeforeANestedRunIsHandledInsideIt) {
  const std::unique_ptr<ModalRun> outer = loop_->NewModalRun();
  const std::unique_ptr<ModalRun> inner = loop_->NewModalRun();
  std::vector<std::string> steps;
  int wakes = 0;
  loop_->SetWakeHandler([&] {
    if (++wakes == 1) {
      steps.push_back("first");
      EXPECT_TRUE(loop_->PostWake());
      steps.push_back("inner run");
      inner->Run();
      steps.push_back("inner ended");
      outer->Exit();
    } else {
      steps.push_back("second");
      inner->Exit();
    }
  });
  EXPECT_TRUE(loop_->PostWake());
  EXPECT_TRUE(RunGuarded(*outer));
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "inner run", "second", "inner ended"}));
}

TEST_P(EventLoopContract, RunsNestLikeCallsAndATickIsNeverReentered) {
  const std::unique_ptr<ModalRun> early = loop_->NewModalRun();
  early->Exit();
  early->Run();  // returns at once; a hang here is the failure

  const std::unique_ptr<ModalRun> outer = loop_->NewModalRun();
  const std::unique_ptr<ModalRun> inner = loop_->NewModalRun();
  std::vector<std::string> steps;
  int ticksA = 0;
  int ticksB = 0;
  EventLoop::TimerId a = 0;
  EventLoop::TimerId b = 0;
  a = loop_->StartTimer(10, [&] {
    if (++ticksA > 1) return;
    steps.push_back("inner run");
    inner->Run();
    steps.push_back("inner ended");
  });
  b = loop_->StartTimer(10, [&] {
    // Some ticks of this timer while the inner run goes on: the other
    // timer, whose tick holds the inner run, does not tick again meanwhile.
    if (ticksA == 0 || ++ticksB < 5) return;
    loop_->StopTimer(a);
    loop_->StopTimer(b);
    // The outer run is told to end while the inner one runs: it ends only
    // once the inner one has returned.
    outer->Exit();
    steps.push_back("outer told");
    inner->Exit();
  });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(RunGuarded(*outer));
  EXPECT_EQ(steps, (std::vector<std::string>{"inner run", "outer told", "inner ended"}));
  EXPECT_EQ(ticksA, 1);
}

TEST_P(EventLoopContract, AStoppedTimerNeverTicksAgainEvenStoppedFromItsOwnTick) {
  const std::unique_ptr<ModalRun> run = loop_->NewModalRun();
  int selfStopping = 0;
  int stoppedFromOutside = 0;
  int clock = 0;
  EventLoop::TimerId self = 0;
  self = loop_->StartTimer(10, [&] {
    ++selfStopping;
    loop_->StopTimer(self);
    loop_->StopTimer(self);  // again: ignored
  });
  const EventLoop::TimerId outside = loop_->StartTimer(10, [&] { ++stoppedFromOutside; });
  // A third timer at the same period is the clock: after ten of its ticks
  // the stopped ones would have ticked too.
  const EventLoop::TimerId clockTimer = loop_->StartTimer(10, [&] {
    if (++clock == 1) loop_->StopTimer(outside);
    if (clock == 10) run->Exit();
  });
  ASSERT_NE(self, 0u);
  ASSERT_NE(outside, 0u);
  ASSERT_NE(clockTimer, 0u);
  EXPECT_NE(self, outside);
  EXPECT_TRUE(RunGuarded(*run));
  loop_->StopTimer(clockTimer);
  EXPECT_EQ(selfStopping, 1);
  EXPECT_LE(stoppedFromOutside, 1);  // at most the tick due with the clock's first
  loop_->StopTimer(12345);           // unknown: ignored
}

TEST_P(EventLoopContract, RunUntilQuitAnswersQuitsCode) {
  EventLoop::TimerId timer = 0;
  timer = loop_->StartTimer(10, [&] {
    loop_->StopTimer(timer);
    loop_->Quit(7);
  });
  const EventLoop::TimerId guard = loop_->StartTimer(kGuardMs, [&] { loop_->Quit(-1); });
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(loop_->RunUntilQuit(), 7);
  loop_->StopTimer(guard);
}

#ifdef _WIN32
const Implementation kImplementation{"Win32", MakeWin32EventLoop};
#else
const Implementation kImplementation{"QtCore", MakeQtEventLoop};
#endif
INSTANTIATE_TEST_SUITE_P(Implementations, EventLoopContract, ::testing::Values(kImplementation),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::window::testing
