// The simulated bus as the program sees it in tests and benchmarks: every
// report written passes a gate, which can hold the writer at a chosen
// report, so that a test can act while a transfer (or any exchange) is
// provably in the middle; and scans are counted.
//
// Thread rules: the gate is closed, opened and waited on from the test's
// thread; reports pass it on whatever thread writes them (the transfer
// worker, the user-interface thread). A held writer always goes on by
// itself in the end: when its thread is asked to stop (the window closing),
// or after a long grace period, so that a failing test cannot hang.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "sim/hid_backend.h"

namespace korrin::testing {

// Which written reports a gate holds.
using ReportMatch = std::function<bool(hid::ConstReport)>;
// The transfer's data frames (report id 2).
bool IsDataFrame(hid::ConstReport report);

class Gate {
 public:
  // Holds every report `match` accepts from now on, until Open.
  void Close(ReportMatch match = IsDataFrame);
  // Holds only the `nth` report from now on that `match` accepts (1: the
  // next one), until Open; the others pass.
  void CloseAt(std::uint32_t nth, ReportMatch match = IsDataFrame);
  // Lets every held writer go, and holds nothing more.
  void Open();
  // True once `writers` writers are held at the same time; false when that
  // did not happen within a generous bound.
  [[nodiscard]] bool WaitUntilHeld(int writers = 1);
  // Sees every report before the gate does, on the writer's thread (to note
  // when a frame went out). Null: none.
  void Watch(std::function<void(hid::ConstReport)> watcher);
  // Runs on the writer's thread once a report has gone to the bus (or
  // failed to), before the writer learns the result: a removal made here
  // comes after the write and before anything the writer does next. Null:
  // none.
  void AfterWrite(std::function<void(hid::ConstReport, bool written)> hook);
  // Runs on the opening thread once an interface has been opened, before
  // the opener gets it. Null: none.
  void AfterOpen(std::function<void(const std::string& path)> hook);

  // On the writer's thread, before the report goes to the bus.
  void Pass(hid::ConstReport report);
  void Written(hid::ConstReport report, bool written);
  void Opened(const std::string& path);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(hid::ConstReport)> watcher_;
  std::function<void(hid::ConstReport, bool)> afterWrite_;
  std::function<void(const std::string&)> afterOpen_;
  ReportMatch match_;
  bool closed_ = false;
  std::uint32_t nth_ = 0;  // 0: every match
  std::uint32_t seen_ = 0;
  int held_ = 0;
};

class GateBackend final : public hid::Backend {
 public:
  explicit GateBackend(std::shared_ptr<hid::sim::SimBus> bus);

  std::vector<hid::InterfaceRecord> Enumerate() override;
  std::shared_ptr<hid::OpenInterface> Open(const std::string& path, std::string* error) override;
  void SetRemovalCallback(hid::RemovalCallback callback) override;

  Gate& gate() { return *gate_; }
  // Scans (enumerations) made through this backend.
  int enumerations() const { return enumerations_.load(); }

 private:
  std::shared_ptr<hid::sim::SimBus> bus_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<int> enumerations_{0};
};

}  // namespace korrin::testing
