// The installed view backend.
#include <mutex>
#include <utility>

#include "platform/window/view.h"

namespace korrin::window {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<View> view;
};
Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

void SetView(std::shared_ptr<View> view) {
  Installed& installed = TheInstalled();
  std::shared_ptr<View> previous;
  {
    std::lock_guard lock(installed.mutex);
    // The old view moves into `previous` under the lock and is released when it goes out of scope
    // after the lock ends, so a view's destructor never runs while the mutex is held.
    previous = std::exchange(installed.view, std::move(view));
  }
}

std::shared_ptr<View> CurrentView() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // A copy of the shared_ptr, which keeps the view alive for the caller even if SetView replaces
  // it.
  return installed.view;
}

}  // namespace korrin::window
