// The window layer's event loop on the Win32 message loop.
#include "platform/window/event_loop_win32.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <unordered_map>

namespace korrin::window {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"KorrinEventLoop";

// One message of the thread, as every loop here handles it. A key for a
// control of a dialog goes to the dialog manager first, as a modal dialog
// box's own loop does: Tab and Shift+Tab move the focus, Enter and Escape
// become the dialog's commands, arrows move within a group.
void HandleMessage(MSG& message) {
  if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST && message.hwnd != nullptr) {
    const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
    wchar_t className[8] = {};
    if (root != nullptr && ::GetClassNameW(root, className, 8) > 0 && std::wcscmp(className, L"#32770") == 0 &&
        ::IsDialogMessageW(root, &message)) {
      return;
    }
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

class Win32ModalRun final : public ModalRun {
 public:
  void Run() override {
    MSG message;
    while (!exited_) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) return;
      if (got == 0) {
        // Quit ends every loop on the thread: handed on to the loop below.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      HandleMessage(message);
    }
  }
  // Called on the loop's thread only, so never while GetMessage waits in
  // this run: the loop above sees the flag as soon as the message whose
  // handling called Exit (or the run nested in it) has returned.
  void Exit() override { exited_ = true; }

 private:
  bool exited_ = false;
};

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop() : thread_(::GetCurrentThreadId()) {}

  ~Win32EventLoop() override {
    HWND window;
    {
      std::lock_guard lock(mutex_);
      window = window_;
      window_ = nullptr;
    }
    if (window == nullptr) return;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // A window can be destroyed by its own thread only.
    if (::GetCurrentThreadId() == thread_) {
      ::DestroyWindow(window);
    } else {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
  }

  bool Create() {
    static std::once_flag registered;
    static bool classReady = false;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    std::call_once(registered, [&] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = &Win32EventLoop::Procedure;
      windowClass.hInstance = instance;
      windowClass.lpszClassName = kClassName;
      classReady = ::RegisterClassExW(&windowClass) != 0;
    });
    if (!classReady) return false;
    // A message-only window: it is never shown and needs no display.
    HWND window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) return false;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard lock(mutex_);
    window_ = window;
    return true;
  }

  bool IsLoopThread() const override {
    if (::GetCurrentThreadId() != thread_) return false;
    std::lock_guard lock(mutex_);
    return window_ != nullptr;
  }

  void SetWakeHandler(std::function<void()> handler) override {
    wakeHandler_ = std::move(handler);
    hasWakeHandler_.store(static_cast<bool>(wakeHandler_));
  }

  bool PostWake() override {
    if (!hasWakeHandler_.load()) return false;
    // Under the lock: the window is not destroyed between the look and the
    // post. PostMessage only queues, so no callback runs inside it.
    std::lock_guard lock(mutex_);
    return window_ != nullptr && ::PostMessageW(window_, kWakeMessage, 0, 0) != 0;
  }

  TimerId StartTimer(unsigned periodMs, std::function<void()> tick) override {
    if (!IsLoopThread() || periodMs == 0) return 0;
    const TimerId id = nextTimer_++;
    if (::SetTimer(Window(), static_cast<UINT_PTR>(id), periodMs, nullptr) == 0) return 0;
    timers_[id] = std::make_shared<Timer>(Timer{std::move(tick), false});
    return id;
  }

  void StopTimer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // A tick already due may still come as a message; with the id gone
    // from the table it finds nothing to run, and ids are never reused.
    ::KillTimer(Window(), static_cast<UINT_PTR>(id));
    timers_.erase(it);
  }

  std::unique_ptr<ModalRun> NewModalRun() override { return std::make_unique<Win32ModalRun>(); }

  int RunUntilQuit() override {
    MSG message;
    for (;;) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) return static_cast<int>(message.wParam);
      if (got == -1) return -1;
      HandleMessage(message);
    }
  }

  // Posted, so the loop ends only once the callback that quits has
  // returned to it.
  void Quit(int exitCode) override { ::PostQuitMessage(exitCode); }

 private:
  struct Timer {
    std::function<void()> tick;
    bool running;
  };

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* loop = reinterpret_cast<Win32EventLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr && message == kWakeMessage) {
      if (loop->wakeHandler_) loop->wakeHandler_();
      return 0;
    }
    if (loop != nullptr && message == WM_TIMER) {
      loop->Tick(static_cast<TimerId>(wParam));
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  void Tick(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Held for the call: the tick may stop its own timer. While it runs (a
    // modal run inside it included) the timer's further ticks are dropped.
    const std::shared_ptr<Timer> timer = it->second;
    if (timer->running) return;
    timer->running = true;
    timer->tick();
    timer->running = false;
  }

  HWND Window() const {
    std::lock_guard lock(mutex_);
    return window_;
  }

  const DWORD thread_;
  mutable std::mutex mutex_;
  HWND window_ = nullptr;  // guarded by mutex_
  std::atomic<bool> hasWakeHandler_{false};
  // The rest is the loop thread's only.
  std::function<void()> wakeHandler_;
  TimerId nextTimer_ = 1;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
};

}  // namespace

std::shared_ptr<EventLoop> MakeWin32EventLoop() {
  auto loop = std::make_shared<Win32EventLoop>();
  if (!loop->Create()) return nullptr;
  return loop;
}

}  // namespace korrin::window
