// Fixture for the main window on the headless backend, with bounded waiting
// on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/process_state.h"
#include "../support/pump.h"
#include "platform/hid/hid.h"
#include "protocol/hid_comm.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::ui::testing {

// Pumps the event loop until done returns true, giving up after five seconds so a condition that
// never comes fails the test instead of stalling the run; the result is PumpUntil's.
inline bool WaitFor(const std::function<bool()>& done) {
  return korrin::testing::PumpUntil(done, std::chrono::seconds(5));
}

// No interfaces; removals are announced by the test, from another thread.
class RemovalBackend final : public korrin::hid::Backend {
 public:
  std::vector<korrin::hid::InterfaceRecord> Enumerate() override { return {}; }
  std::shared_ptr<korrin::hid::OpenInterface> Open(const std::string&, std::string*) override { return nullptr; }
  // Guarded by mutex_ because Remove reads callback_ from a thread of its own.
  void SetRemovalCallback(korrin::hid::RemovalCallback callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  // Runs the callback on a new thread, as a removal arrives off the UI thread, but joins it, so
  // the callback has finished before Remove returns; the lock is held meanwhile, so
  // SetRemovalCallback waits. With no callback set nothing happens.
  void Remove(const std::string& path) {
    std::thread([this, path] {
      std::lock_guard lock(mutex_);
      if (callback_) callback_(path);
    }).join();
  }

 private:
  std::mutex mutex_;
  korrin::hid::RemovalCallback callback_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before the backend is installed, so no state from an earlier test reaches the new
    // dialog.
    korrin::testing::ResetProcessState();
    backend_ = std::make_shared<RemovalBackend>();
    korrin::hid::InstallSystem(backend_);
    // What start-up must overwrite.
    g_bAttached = true;
    g_bUpdateDone = true;
    g_nDeviceIndex = 7;
    g_Comm.m_strFilePath = "stale.bin";
    // Built only after the backend and the stale values are in place, so its constructor sees
    // both.
    dialog_ = std::make_unique<CKorrin_HIDDlg>();
  }
  void TearDown() override {
    // A test that never called Open has no window, so only a created one is destroyed, and before
    // the dialog object goes away.
    if (dialog_ && dialog_->window() != nullptr) dialog_->DestroyWindow();
    dialog_.reset();
    korrin::testing::ResetProcessState();
  }
  void Open() {
    // ASSERT_TRUE returns only from Open; the calling test carries on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(dialog_->Create());
    SetMainWindow(dialog_.get());
  }
  DialogWindow& Window() { return *dialog_->window(); }
  ControlModel& Control(int id) { return *Window().Control(id); }
  // The cast relies on IDC_LOG_LIST being a list box in the dialog's model.
  ListBoxModel& Log() { return static_cast<ListBoxModel&>(Control(IDC_LOG_LIST)); }

  std::shared_ptr<RemovalBackend> backend_;
  std::unique_ptr<CKorrin_HIDDlg> dialog_;
};

}  // namespace korrin::ui::testing
