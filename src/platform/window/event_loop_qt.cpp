// The window layer's event loop on QtCore.
#include "platform/window/event_loop_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace korrin::window {
namespace {

QEvent::Type WakeType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class QtModalRun final : public ModalRun {
 public:
  void Run() override {
    if (exited_) return;
    loop_.exec(QEventLoop::AllEvents);
  }
  void Exit() override {
    exited_ = true;
    loop_.exit(0);
  }

 private:
  QEventLoop loop_;
  bool exited_ = false;
};

class QtEventLoop;

// Receives the wake events and the timer events on the loop's thread. A
// child of the application, so it ends with it.
class Receiver final : public QObject {
 public:
  Receiver(QtEventLoop* owner) : QObject(QCoreApplication::instance()), owner_(owner) {}
  ~Receiver() override;
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  QtEventLoop* owner_;  // null once the loop is gone
};

class QtEventLoop final : public EventLoop {
 public:
  ~QtEventLoop() override {
    Receiver* receiver;
    {
      std::lock_guard lock(mutex_);
      receiver = receiver_;
      receiver_ = nullptr;
    }
    if (receiver != nullptr) {
      receiver->owner_ = nullptr;
      delete receiver;
    }
  }

  bool IsLoopThread() const override {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
  }

  void SetWakeHandler(std::function<void()> handler) override {
    wakeHandler_ = std::move(handler);
    (void)EnsureReceiver();
  }

  bool PostWake() override {
    // The event is made here, on the posting thread, and Qt's own queue that
    // hands it to the loop's thread is invisible to ThreadSanitizer: it is
    // made under this lock and its type is read under it again (event()),
    // which orders the two.
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return false;
    QCoreApplication::postEvent(receiver_, new QEvent(WakeType()));
    return true;
  }

  TimerId StartTimer(unsigned periodMs, std::function<void()> tick) override {
    Receiver* receiver = EnsureReceiver();
    if (receiver == nullptr) return 0;
    const int qtId = receiver->startTimer(std::chrono::milliseconds(periodMs), Qt::CoarseTimer);
    if (qtId == 0) return 0;
    const TimerId id = nextTimer_++;
    timers_[id] = qtId;
    ticks_[qtId] = std::make_shared<std::function<void()>>(std::move(tick));
    return id;
  }

  void StopTimer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Qt hands a killed timer's id out again; the tick table follows the
    // live ids only, so a stale one never reaches a new timer's tick.
    if (Receiver* receiver = CurrentReceiver()) receiver->killTimer(it->second);
    ticks_.erase(it->second);
    timers_.erase(it);
  }

  std::unique_ptr<ModalRun> NewModalRun() override { return std::make_unique<QtModalRun>(); }

  int RunUntilQuit() override { return QCoreApplication::instance() != nullptr ? QCoreApplication::exec() : -1; }

  void Quit(int exitCode) override { QCoreApplication::exit(exitCode); }

  // From the receiver, on the loop's thread.
  bool IsWake(const QEvent* event) {
    std::lock_guard lock(mutex_);
    return event->type() == WakeType();
  }
  void Wake() {
    if (wakeHandler_) wakeHandler_();
  }
  void Tick(int qtId) {
    auto it = ticks_.find(qtId);
    if (it == ticks_.end()) return;
    // Held for the call: the tick may stop its own timer.
    const std::shared_ptr<std::function<void()>> tick = it->second;
    (*tick)();
  }
  void ReceiverGone(Receiver* receiver) {
    std::lock_guard lock(mutex_);
    if (receiver_ == receiver) receiver_ = nullptr;
  }

 private:
  Receiver* CurrentReceiver() {
    std::lock_guard lock(mutex_);
    return receiver_;
  }
  // Made on the loop's thread once the application exists.
  Receiver* EnsureReceiver() {
    if (!IsLoopThread()) return nullptr;
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) receiver_ = new Receiver(this);
    return receiver_;
  }

  std::mutex mutex_;
  Receiver* receiver_ = nullptr;  // guarded by mutex_
  // The rest is the loop thread's only.
  std::function<void()> wakeHandler_;
  TimerId nextTimer_ = 1;
  std::unordered_map<TimerId, int> timers_;  // ours to Qt's
  std::unordered_map<int, std::shared_ptr<std::function<void()>>> ticks_;
};

Receiver::~Receiver() {
  if (owner_ != nullptr) owner_->ReceiverGone(this);
}

bool Receiver::event(QEvent* event) {
  if (owner_ == nullptr || !owner_->IsWake(event)) return QObject::event(event);
  owner_->Wake();
  return true;
}

void Receiver::timerEvent(QTimerEvent* event) {
  if (owner_ != nullptr) owner_->Tick(event->timerId());
}

}  // namespace

std::shared_ptr<EventLoop> MakeQtEventLoop() { return std::make_shared<QtEventLoop>(); }

}  // namespace korrin::window
