// The installed event loop.
#include "platform/window/event_loop.h"

#include <mutex>

namespace korrin::window {
namespace {

// The mutex guards loop, because InstallEventLoop and CurrentEventLoop may be called from any
// thread.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<EventLoop> loop;
};
Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

void InstallEventLoop(std::shared_ptr<EventLoop> loop) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  installed.loop = std::move(loop);
}

std::shared_ptr<EventLoop> CurrentEventLoop() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // Returns a copy of the pointer taken under the lock, so the caller keeps that loop alive even
  // if another thread installs a different one, or null, right after.
  return installed.loop;
}

}  // namespace korrin::window
