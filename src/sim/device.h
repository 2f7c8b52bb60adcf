// A simulated device on some transport: the bootloader model of
// sim/bootloader.h behind the HID interfaces it presents, with the faults of
// the link between host and device. The transport (in process the HID
// backend of sim/hid_backend.h, on a real kernel the uhid emulator) asks the
// device what becomes of each write and read.
//
// Error convention: the device never fails a call; the faults it is given
// are what the transport reports. Nothing throws except path() for an
// interface the device does not have (std::out_of_range).
//
// Threads: every member function may be called from any thread; the object
// serialises its own state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "sim/wire.h"

namespace korrin::sim {

// One HID interface the device presents.
struct InterfaceConfig {
  // Empty: the device makes up a unique one ("sim-dev<N>-if<i>"), never
  // reused within the process, as a kernel numbers its nodes.
  std::string path;
  bool pathUnreadable = false;        // enumeration cannot read its path
  bool attributesUnreadable = false;  // enumeration cannot read vendor/product/version
  std::string openError;              // non-empty: every open fails with this reason
};

// Faults of the link between host and device. The transport asks the device
// what happens to each write and read (OnWrite, OnRead); ordinals count from
// 1 over the device's whole life, across handles and plug-ins.
struct LinkFaults {
  std::set<std::uint32_t> failWrites;                  // these writes fail; the report is lost
  std::optional<std::uint32_t> removeOnWrite;          // this write finds the device gone
  std::optional<std::uint32_t> removeBeforeDataFrame;  // data frame n (from 1) finds the device gone
  std::optional<std::uint32_t> removeDuringRead;       // the device goes while this read waits
  bool failAllReads = false;                           // every read fails
  std::uint32_t failedReadsBeforeAnswer = 0;           // each answer comes on read n + 1
  // Time one report takes on the bus, output or input. At full speed the bus
  // moves 64 bytes per millisecond: kFullSpeedReportTime.
  std::chrono::milliseconds reportTime{0};
  // Time from a request to its answer being ready to read.
  std::chrono::milliseconds answerDelay{0};
};
inline constexpr std::chrono::milliseconds kFullSpeedReportTime{kReportSize / 64};

struct DeviceConfig {
  std::uint16_t vendorId = 0x16D0;
  std::uint16_t productId = 0x0001;
  std::uint16_t versionNumber = 0x0100;
  // The first interface carries the bootloader. The others stand for the
  // device's other HID collections: they enumerate and open, but take no
  // 4096-byte report (writes fail) and send nothing (reads time out).
  // Empty: one interface with a made-up path.
  std::vector<InterfaceConfig> interfaces;
  BootloaderConfig bootloader;
  LinkFaults faults;
};

class Device {
 public:
  explicit Device(DeviceConfig config = {});

  std::uint16_t vendorId() const { return config_.vendorId; }
  std::uint16_t productId() const { return config_.productId; }
  std::uint16_t versionNumber() const { return config_.versionNumber; }
  const std::vector<InterfaceConfig>& interfaces() const { return config_.interfaces; }
  const std::string& path(std::size_t interface = 0) const { return config_.interfaces.at(interface).path; }
  Bootloader& bootloader() { return bootloader_; }
  const Bootloader& bootloader() const { return bootloader_; }

  LinkFaults faults() const;
  void SetFaults(LinkFaults faults);

  enum class WriteFate { kDeliver, kFail, kRemove };
  enum class ReadFate { kProceed, kFail, kRemove };
  // Counts one write of `report` on the bootloader interface and says what
  // becomes of it.
  WriteFate OnWrite(std::span<const std::uint8_t> report);
  ReadFate OnRead();
  std::uint32_t writes() const;
  std::uint32_t reads() const;

 private:
  DeviceConfig config_;
  Bootloader bootloader_;
  mutable std::mutex mutex_;
  LinkFaults faults_;
  std::uint32_t writes_ = 0;
  std::uint32_t dataFrames_ = 0;
  std::uint32_t reads_ = 0;
};

}  // namespace korrin::sim
