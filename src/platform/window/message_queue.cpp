// Window handles, the posted-message queue on the event loop's wake-ups,
// and device notifications fanned out to the registered windows.
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/window/layer_internal.h"

namespace korrin::window {
namespace detail {
namespace {

// The handle table: which windows exist. Looked up from any thread by
// PostMessage; changed and dereferenced on the user-interface thread only.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HWND, CDialog*> windows;
  HWND next = 1;
};
HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

HWND AddWindow(CDialog* dialog) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  const HWND hwnd = t.next++;
  t.windows.emplace(hwnd, dialog);
  return hwnd;
}

void RemoveWindow(HWND hwnd) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.windows.erase(hwnd);
}

CDialog* FindWindow(HWND hwnd) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? nullptr : it->second;
}

}  // namespace detail

namespace {

using detail::FindWindow;

bool WindowExists(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

// Posted messages: one locked queue for every window, drained on the
// user-interface thread one message per wake-up of the event loop, with one
// wake-up outstanding at a time. The next wake-up is posted before a message
// is delivered: a handler that runs a modal loop then lets that loop take
// the next messages in turn (the loop's wake-ups keep their order and a
// nested run takes one posted before it started), so the order holds
// whatever the nesting.
struct Posted {
  HWND hwnd = kNoWindow;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::optional<std::string> removedPath;  // a device removal broadcast
};

struct Queue {
  std::mutex mutex;
  std::deque<Posted> messages;
  std::shared_ptr<EventLoop> loop;  // the loop that wakes us; guarded by mutex
  bool wakePending = false;         // guarded by mutex
};
Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Posts a wake-up unless one is outstanding; the queue's lock is held.
// False when the loop takes no more wake-ups.
bool WakeLocked(Queue& q) {
  if (q.wakePending) return true;
  if (q.loop == nullptr || !q.loop->PostWake()) return false;
  q.wakePending = true;
  return true;
}

void Deliver(const Posted& posted) {
  CDialog* dialog = FindWindow(posted.hwnd);
  if (dialog == nullptr) return;  // the window ended after the message was posted
  if (posted.removedPath) {
    const std::vector<std::uint8_t> record = BuildInterfaceBroadcast(DBT_DEVTYP_DEVICEINTERFACE, *posted.removedPath);
    dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record.data()));
    return;
  }
  dialog->SendMessage(posted.message, posted.wParam, posted.lParam);
}

// The loop's wake handler: one message per wake-up.
void OnWake() {
  Posted next;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.wakePending = false;
    if (q.messages.empty()) return;
    next = std::move(q.messages.front());
    q.messages.pop_front();
    if (!q.messages.empty()) (void)WakeLocked(q);
  }
  Deliver(next);
}

// On the loop's thread, when a window is created: the queue is woken by the

}  // namespace

void detail::EnsureDispatcher(const std::shared_ptr<EventLoop>& loop) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (q.loop != loop) {
    q.loop = loop;
    q.loop->SetWakeHandler(OnWake);
    q.wakePending = false;
    if (!q.messages.empty()) (void)WakeLocked(q);
  }
}

namespace {

bool Enqueue(Posted posted) {
  if (!WindowExists(posted.hwnd)) return false;
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  q.messages.push_back(std::move(posted));
  if (!WakeLocked(q)) {
    q.messages.pop_back();
    return false;
  }
  return true;
}

// Device notifications: one subscription to the HID system for the process,
// fanned out to the registered windows. The subscription's callback holds a
// marker; when the HID system it was made on is replaced (and so destroyed),
// the marker goes with it and the next registration subscribes anew.
struct Notifications {
  std::mutex mutex;
  std::unordered_map<HDEVNOTIFY, HWND> registrations;
  HDEVNOTIFY next = 1;
  std::weak_ptr<int> subscription;
};
Notifications& TheNotifications() {
  static Notifications notifications;
  return notifications;
}

void DeliverRemoval(const std::string& path) {
  std::vector<HWND> windows;
  {
    Notifications& n = TheNotifications();
    std::lock_guard lock(n.mutex);
    for (const auto& [handle, hwnd] : n.registrations) {
      if (std::find(windows.begin(), windows.end(), hwnd) == windows.end()) windows.push_back(hwnd);
    }
  }
  std::sort(windows.begin(), windows.end());
  for (HWND hwnd : windows) {
    Posted posted;
    posted.hwnd = hwnd;
    posted.message = WM_DEVICECHANGE;
    posted.wParam = DBT_DEVICEREMOVECOMPLETE;
    posted.removedPath = path;
    (void)Enqueue(std::move(posted));
  }
}

}  // namespace

void detail::ForgetRegistrations(HWND hwnd) {
  Notifications& n = TheNotifications();
  std::lock_guard lock(n.mutex);
  std::erase_if(n.registrations, [hwnd](const auto& entry) { return entry.second == hwnd; });
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Posted posted;
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  return Enqueue(std::move(posted));
}

HDEVNOTIFY RegisterDeviceNotification(HWND window) {
  if (!WindowExists(window)) return 0;
  Notifications& n = TheNotifications();
  std::lock_guard lock(n.mutex);
  if (n.subscription.expired()) {
    auto marker = std::make_shared<int>(0);
    korrin::hid::System().SubscribeRemoval([marker](const std::string& path) { DeliverRemoval(path); });
    n.subscription = marker;
  }
  const HDEVNOTIFY handle = n.next++;
  n.registrations.emplace(handle, window);
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
  Notifications& n = TheNotifications();
  std::lock_guard lock(n.mutex);
  return n.registrations.erase(notification) != 0 ? TRUE : FALSE;
}

}  // namespace korrin::window
