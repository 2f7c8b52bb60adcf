// The program's main window, driven as the window system and the operator
// would drive it: ticks of the polling timer, an image chosen, the event log
// read back. Headless unless a view is installed, on whatever HID system and
// clock are installed (program_fixture.h installs the simulated bus; the
// benchmarks install what they measure).
//
// User-interface thread only. The waits are bounded (a bound only: nothing
// is timed by them) and report false when what they wait for never came.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pump.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::testing {

class ProgramWindow {
 public:
  enum class Polling {
    kOn,   // the window's own 100 ms timer scans as well as Tick
    kOff,  // only Tick scans
  };

  explicit ProgramWindow(std::chrono::milliseconds pumpBound = kPumpBound) : pumpBound_(pumpBound) {}
  virtual ~ProgramWindow() { Close(); }
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;

  // Creates the window; its start-up runs (the default image, the polling
  // timer). False when the window could not be created.
  [[nodiscard]] bool Open(Polling polling);
  // Destroys the window and the dialog; the dialog stops and joins a worker
  // still running. Nothing when no window is open.
  void Close();
  CKorrin_HIDDlg& dialog() { return *dialog_; }

  // The image of the next transfer, as if the operator had browsed to it.
  void UseImage(const std::string& path);
  // One tick of timer `id`, through the window's message routing.
  void Tick(UINT_PTR id = ID_SCAN_TIMER);

  // The event log, whole or from line `from` on.
  std::vector<std::string> Log() const { return LogSince(0); }
  std::vector<std::string> LogSince(std::size_t from) const;
  std::size_t LogSize() const;
  int LogCount(const std::string& line) const;

  // The last line of an update: the firmware version read after the
  // completion, or the failure.
  static bool EndsUpdate(const std::string& line);
  bool UpdateEndedSince(std::size_t from) const;
  bool RemovedSince(std::size_t from) const;
  // No worker, or the last one has ended.
  static bool WorkerEnded();

  [[nodiscard]] bool WaitUntil(const std::function<bool()>& done) const { return PumpUntil(done, pumpBound_); }
  [[nodiscard]] bool WaitForLine(const std::string& line, int occurrences = 1) const;
  // Until `occurrences` completions (version lines after an update) are logged.
  [[nodiscard]] bool WaitForCompletion(int occurrences = 1) const;
  [[nodiscard]] bool WaitForUpdateEnd(std::size_t from) const;
  // Until the device is detached and its worker has ended.
  [[nodiscard]] bool WaitForRemoval() const;

 protected:
  std::unique_ptr<CKorrin_HIDDlg> dialog_;

 private:
  std::chrono::milliseconds pumpBound_;
};

}  // namespace korrin::testing
