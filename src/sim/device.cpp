/*
 * Names each device's interfaces from a process-wide counter and decides what becomes of each
 * write and read the transport reports. OnWrite and OnRead count under the mutex and compare the
 * running ordinals with the current LinkFaults, which SetFaults may replace meanwhile.
 */
#include "sim/device.h"

#include <atomic>
#include <utility>

namespace korrin::sim {

namespace {
std::atomic<std::uint32_t> g_nextDevice{0};
}

// bootloader_ is built from config_.bootloader, not the moved-from parameter; this holds because
// config_ is declared first.
Device::Device(DeviceConfig config) : config_(std::move(config)), bootloader_(config_.bootloader) {
  if (config_.interfaces.empty()) config_.interfaces.emplace_back();
  const std::uint32_t serial = g_nextDevice.fetch_add(1);
  for (std::size_t i = 0; i < config_.interfaces.size(); ++i) {
    if (config_.interfaces[i].path.empty())
      config_.interfaces[i].path = "sim-dev" + std::to_string(serial) + "-if" + std::to_string(i);
  }
  faults_ = config_.faults;
}

LinkFaults Device::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void Device::SetFaults(LinkFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

Device::WriteFate Device::OnWrite(std::span<const std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  ++writes_;
  const bool data = !report.empty() && report[0] == kDataReportId;
  if (data) ++dataFrames_;
  // Removal is checked before failure, so a write in both removeOnWrite and failWrites is a
  // removal; the counters grow whatever the fate.
  if (faults_.removeOnWrite == writes_) return WriteFate::kRemove;
  if (data && faults_.removeBeforeDataFrame == dataFrames_) return WriteFate::kRemove;
  if (faults_.failWrites.count(writes_)) return WriteFate::kFail;
  return WriteFate::kDeliver;
}

Device::ReadFate Device::OnRead() {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (faults_.removeDuringRead == reads_) return ReadFate::kRemove;
  if (faults_.failAllReads) return ReadFate::kFail;
  return ReadFate::kProceed;
}

std::uint32_t Device::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::uint32_t Device::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace korrin::sim
