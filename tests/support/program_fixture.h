// The whole program in a test: the main window on the headless window layer,
// over the simulated bus (behind the gate of gate_backend.h) and the virtual
// clock, with the state of a fresh process. Message boxes are answered OK and
// recorded; the file dialog answers with the paths queued in choices_, then
// cancels. The discovery, transfer and hardening tests derive their fixtures
// from this one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gate_backend.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/window/window.h"
#include "sim/hid_backend.h"
#include "process_state.h"
#include "program_window.h"
#include "pump.h"
#include "scratch_dir.h"
#include "sim/device.h"
#include "sim/virtual_clock.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::testing {

class ProgramFixture : public ::testing::Test, public ProgramWindow {
 protected:
  explicit ProgramFixture(Polling polling = Polling::kOn) : polling_(polling) {}

  void SetUp() override {
    ResetProcessState();
    platform::InstallClock(clock_);
    InstallBus();
    window::SetMessageSpy([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == kDrainMarker) drained_ = wParam;
      if (message == WM_TIMER) ++timerMessages_;
      if (watch_) watch_(message, wParam, lParam);
    });
    window::SetMessageBoxHook([this](const MessageBoxRequest& request) {
      messages_.push_back(request.text);
      return IDOK;
    });
    window::SetFileDialogHook([this](const FileDialogRequest&) {
      if (choices_.empty()) return FileDialogAnswer{IDCANCEL, ""};
      FileDialogAnswer answer{IDOK, choices_.front()};
      choices_.pop_front();
      return answer;
    });
    OpenWindow();
  }

  void TearDown() override {
    backend_->gate().Open();
    Close();
    ResetProcessState();
  }

  // A fresh HID system on the bus, as a new run of the program has.
  void InstallBus() {
    // The old system goes first: it withdraws its removal callback from the
    // bus, which would otherwise take the new system's.
    hid::InstallSystem(hid::MakeNullBackend());
    backend_ = std::make_shared<GateBackend>(bus_);
    hid::InstallSystem(backend_);
  }
  void OpenWindow() { ASSERT_TRUE(Open(polling_)) << "the main window could not be created"; }

  // The operator presses Browse and picks `choice` in the file dialog.
  void Browse(const std::string& choice) {
    choices_.push_back(choice);
    dialog_->SendMessage(WM_COMMAND, MakeCommandParam(IDC_BROWSE, BN_CLICKED), 0);
  }

  [[nodiscard]] bool PumpUntil(const std::function<bool()>& done) { return WaitUntil(done); }
  // Handles every message posted so far: the window's messages are handled
  // in the order posted, so once a marker posted now arrives, all are.
  [[nodiscard]] bool Drain() {
    const WPARAM mark = ++drainMarks_;
    if (!dialog_->PostMessage(kDrainMarker, mark, 0)) return false;
    return WaitUntil([&] { return drained_ == mark; });
  }

  std::size_t OpenHandles() const { return hid::System().OpenHandleCount(); }

  std::shared_ptr<sim::VirtualClock> clock_ = std::make_shared<sim::VirtualClock>();
  std::shared_ptr<hid::sim::SimBus> bus_ = hid::sim::SimBus::Create();
  std::shared_ptr<GateBackend> backend_;
  ScratchDir dir_;
  // Texts of the message boxes shown, and the file dialog's next answers.
  std::vector<std::string> messages_;
  std::deque<std::string> choices_;
  // Sees every message the window handles, after the fixture's own look.
  std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> watch_;
  std::atomic<int> timerMessages_{0};

 private:
  // A message no handler takes, posted by Drain.
  static constexpr UINT kDrainMarker = WM_APP + 0x3FF;
  Polling polling_;
  WPARAM drainMarks_ = 0;
  WPARAM drained_ = 0;
};

}  // namespace korrin::testing
