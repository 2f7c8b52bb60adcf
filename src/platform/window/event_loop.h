// The event loop under the window layer: the few things the dialog base
// needs from the thread that runs the windows. Timers, messages posted from
// workers and modal runs all come down to these calls; nothing else in the
// layer touches a platform's loop. One implementation per platform, each in
// its own file and build target (QtCore: event_loop_qt.h). The front end
// installs one at startup, before its first window.
//
// Threads. The loop belongs to one thread, the loop's thread (the
// user-interface thread). IsLoopThread and PostWake may be called from any
// thread; every other call is made on the loop's thread. The wake handler
// and the timers' ticks run on the loop's thread, from whichever loop runs
// there at the time: the outermost one (RunUntilQuit), a nested modal run
// (ModalRun::Run), or a loop that someone else runs on that thread (the
// view's message box or file dialog, a test processing events). Callbacks
// may run a nested modal run themselves; callbacks then run re-entrantly
// from that run.
//
// Ordering. Wake-ups are handled one at a time in the order posted, each
// exactly once, never before PostWake has returned, and never inside
// PostWake. A wake-up posted before a nested run starts is handled by that
// run if nothing handled it first: a handler that posts a wake-up and then
// opens a modal run sees it handled inside the run. No order holds between
// wake-ups and timer ticks.
//
// Nesting. Modal runs nest like calls: an inner run returns before the run
// it is nested in. Exit on an outer run while an inner one runs ends the
// outer one as soon as the inner one has returned.
//
// Error convention: nothing throws. StartTimer answers 0 and PostWake false
// when they cannot be done; a missing loop is the caller's to report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korrin::window {

// One nested run of the loop, for one modal dialog.
class ModalRun {
 public:
  virtual ~ModalRun() = default;
  // Dispatches timers, wake-ups and input until Exit; returns at once when
  // Exit came first. Loop's thread only.
  virtual void Run() = 0;
  // Ends Run (see Nesting); may be called from a callback that Run is
  // dispatching, or before Run. Loop's thread only.
  virtual void Exit() = 0;
};

class EventLoop {
 public:
  using TimerId = std::uint64_t;  // 0: no timer

  virtual ~EventLoop() = default;

  // True on the loop's thread (and only while its platform loop exists, so
  // false before the front end made it). Any thread.
  [[nodiscard]] virtual bool IsLoopThread() const = 0;

  // The function that every wake-up runs. Set on the loop's thread before
  // the first PostWake; setting it again replaces it.
  virtual void SetWakeHandler(std::function<void()> handler) = 0;
  // Queues one run of the wake handler on the loop's thread (see Ordering).
  // Any thread, with or without the caller's own locks held: it never calls
  // back into the caller. False, and nothing is queued, when no handler is
  // set or the platform loop has ended.
  [[nodiscard]] virtual bool PostWake() = 0;

  // A repeating timer: `tick` runs on the loop's thread about every
  // `periodMs` milliseconds (1 to INT_MAX) until StopTimer. A tick is never
  // re-entered: while one runs (a nested run inside it included), that timer
  // does not tick again; other timers and wake-ups go on. Returns an id that
  // this loop never hands out again, 0 when no timer could be made.
  [[nodiscard]] virtual TimerId StartTimer(unsigned periodMs, std::function<void()> tick) = 0;
  // Once this returns `tick` never runs again for `id`, even when a tick was
  // already due; it may be called from that timer's own tick. An unknown or
  // stopped id is ignored.
  virtual void StopTimer(TimerId id) = 0;

  // A nested run for a modal dialog; made and run on the loop's thread.
  [[nodiscard]] virtual std::unique_ptr<ModalRun> NewModalRun() = 0;

  // The outermost loop, for an application that keeps running after its
  // initialisation: dispatches until Quit and returns Quit's code.
  virtual int RunUntilQuit() = 0;
  // Ends RunUntilQuit once the callback that called Quit has returned to
  // it. Loop's thread only.
  virtual void Quit(int exitCode) = 0;
};

// The loop that windows created from now on run on. Null uninstalls: no
// window can then be made (DoModal answers -1, AfxWinMain 1, each saying on
// standard error that no loop is installed). Any thread.
void InstallEventLoop(std::shared_ptr<EventLoop> loop);
std::shared_ptr<EventLoop> CurrentEventLoop();

}  // namespace korrin::window
