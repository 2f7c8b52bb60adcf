/*
 * Wraps every interface the simulated bus opens so that each written report passes a shared Gate
 * before it reaches the bus, and a hook runs after it. A write goes Pass, then the inner Write,
 * then Written. Pass shows the report to the watcher and may hold the writer while the gate is
 * closed. The test thread closes and opens the gate and waits on it through the same mutex and
 * condition variable, with held_ counting the writers being held. GateBackend also counts scans
 * and runs the open hook before the caller gets the wrapped interface.
 */
#include "gate_backend.h"

#include "platform/threads.h"
#include "protocol/frames.h"

namespace korrin::testing {

namespace {

// Long enough for any test that will let the writer go; a held writer that
// is never released goes on after it, and its test fails on what follows.
constexpr std::chrono::seconds kGrace{60};
// Bounds WaitUntilHeld only; it is shorter than kGrace, so a wait that fails reports false while
// the held writer is still being held.
constexpr std::chrono::seconds kHeldBound{30};

class GatedInterface final : public hid::OpenInterface {
 public:
  GatedInterface(std::shared_ptr<hid::OpenInterface> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  // Pass comes before the inner write, so a held report has not yet reached the bus while the test
  // acts.
  bool Write(hid::ConstReport report) override {
    gate_->Pass(report);
    const bool written = inner_->Write(report);
    gate_->Written(report, written);
    return written;
  }
  hid::ReadResult Read(hid::Report into, std::chrono::milliseconds bound) override { return inner_->Read(into, bound); }
  void Cancel() override { inner_->Cancel(); }
  void DiscardInput() override { inner_->DiscardInput(); }
  void Close() override { inner_->Close(); }

 private:
  std::shared_ptr<hid::OpenInterface> inner_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace

// Looks at the first byte only, so the report must not be empty.
bool IsDataFrame(hid::ConstReport report) { return report[0] == protocol::kDataReportId; }

void Gate::Close(ReportMatch match) { CloseAt(0, std::move(match)); }

// Resets seen_ so that counting starts from this call: with nth 3, two matching reports pass, the
// third is held, and later ones pass because seen_ moves on to 4, 5 and so on.
void Gate::CloseAt(std::uint32_t nth, ReportMatch match) {
  std::lock_guard lock(mutex_);
  match_ = std::move(match);
  nth_ = nth;
  seen_ = 0;
  closed_ = true;
}

// The notify wakes a writer waiting in Pass and a test waiting in WaitUntilHeld, so they see the
// change without waiting for their next poll.
void Gate::Open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  changed_.notify_all();
}

// With a predicate, wait_for returns the predicate's value at the bound, so a count reached just
// as the bound runs out still gives true.
bool Gate::WaitUntilHeld(int writers) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kHeldBound, [&] { return held_ >= writers; });
}

void Gate::Watch(std::function<void(hid::ConstReport)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

void Gate::AfterWrite(std::function<void(hid::ConstReport, bool)> hook) {
  std::lock_guard lock(mutex_);
  afterWrite_ = std::move(hook);
}

void Gate::AfterOpen(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  afterOpen_ = std::move(hook);
}

// The hooks run outside the lock: they may unplug, and so reach the program.
void Gate::Written(hid::ConstReport report, bool written) {
  std::function<void(hid::ConstReport, bool)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = afterWrite_;
  }
  if (hook) hook(report, written);
}

void Gate::Opened(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = afterOpen_;
  }
  if (hook) hook(path);
}

// The watcher and the match run under the gate's mutex, so they must not call back into this Gate,
// or the writer deadlocks.
void Gate::Pass(hid::ConstReport report) {
  std::unique_lock lock(mutex_);
  if (watcher_) watcher_(report);
  if (!closed_ || !match_ || !match_(report)) return;
  if (nth_ != 0 && ++seen_ != nth_) return;
  // held_ is raised before the wait, so WaitUntilHeld sees this writer as held while it waits.
  ++held_;
  changed_.notify_all();
  // Polled rather than notified: a stop request does not wake the gate.
  const auto giveUp = std::chrono::steady_clock::now() + kGrace;
  // wait_for releases the mutex on each 2 ms slice, which lets Open take it and clear closed_.
  while (closed_ && !platform::WorkerThread::StopRequested() && std::chrono::steady_clock::now() < giveUp)
    changed_.wait_for(lock, std::chrono::milliseconds(2));
  // held_ goes down however the wait ended: by Open, by a stop request or by the grace period.
  --held_;
  changed_.notify_all();
}

GateBackend::GateBackend(std::shared_ptr<hid::sim::SimBus> bus) : bus_(std::move(bus)) {}

// enumerations_ is atomic, so enumerations() can be read from a thread other than the one
// scanning.
std::vector<hid::InterfaceRecord> GateBackend::Enumerate() {
  ++enumerations_;
  return bus_->Enumerate();
}

// When the bus cannot open the path, it fills error, and neither the open hook nor the gate takes
// part.
std::shared_ptr<hid::OpenInterface> GateBackend::Open(const std::string& path, std::string* error) {
  auto inner = bus_->Open(path, error);
  if (!inner) return nullptr;
  gate_->Opened(path);
  return std::make_shared<GatedInterface>(std::move(inner), gate_);
}

void GateBackend::SetRemovalCallback(hid::RemovalCallback callback) { bus_->SetRemovalCallback(std::move(callback)); }

}  // namespace korrin::testing
