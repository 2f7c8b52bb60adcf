// The whole program on the simulated bus, for running devices through it one
// after another and checking what each leaves behind: the log lines it
// earned, the HID handles, threads and file descriptors of the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../support/process_footprint.h"
#include "kept_from_reading.h"
#include "../support/program_fixture.h"
#include "protocol/hid_comm.h"
#include "sim/image_gen.h"
#include "../support/log_lines.h"

namespace korrin::testing {

inline const std::vector<std::string> kRemovalLines = {"The device has been removed.", kStarLine};
inline const char* const kFailedLine = "Update firmware failed";
inline std::vector<std::string> AttachLines(const std::string& bootloader, const std::string& firmware) {
  return {kStarLine, "The device has been attached.", "Vantorel Systems product detected",
          "Bootloader Version: " + bootloader, "Firmware Version: " + firmware};
}
inline std::vector<std::string> CompletionLines(bool crcOk, const std::string& firmware) {
  return {"Update firmware successfully", crcOk ? "CRC check OK" : "CRC check failed",
          "Current Firmware Version: " + firmware};
}
inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ProgramHarness : public ProgramFixture {
 protected:
  // Images the tests use: 40 blocks (the last one short), and one of another
  // size and contents to tell them apart.
  static constexpr std::uint32_t kPayload = 39 * 4032 + 1000;
  static constexpr std::uint32_t kOtherPayload = 12 * 4032 + 77;
  static constexpr std::uint32_t kBlocks = 40;
  static sim::ImageRecipe MakeRecipe(std::uint32_t payload, std::uint64_t seed, sim::Version version = {1, 10}) {
    sim::ImageRecipe params;
    params.payloadBytes = payload;
    params.seed = seed;
    params.version = version;
    return params;
  }
  static sim::ImageRecipe GoodRecipe() { return MakeRecipe(kPayload, 7); }
  static sim::ImageRecipe OtherRecipe() { return MakeRecipe(kOtherPayload, 8, {1, 11}); }

  // Polling runs on the real 100 ms timer as well, which is harmless: a tick
  // finds what the test's own tick would.
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    goodImage_ = dir_.Path("good.bin");
    std::string error;
    ASSERT_TRUE(sim::WriteImageFile(goodImage_, GoodRecipe(), &error)) << error;
    UseImage(goodImage_);
  }

  // The next run of the program in this process, after the window closed:
  // a fresh HID system, the program's globals as at start, a new window.
  void Restart() {
    InstallBus();
    ResetProgramState();
    OpenWindow();
    UseImage(goodImage_);
  }

  std::shared_ptr<sim::Device> NewDevice(sim::Version bootloader, sim::Version firmware, sim::LinkFaults faults = {},
                                         bool negativeVerdict = false, bool silent = false) {
    sim::DeviceConfig config;
    config.bootloader.bootloader = bootloader;
    config.bootloader.firmware = firmware;
    config.bootloader.negativeVerdict = negativeVerdict;
    config.bootloader.silent = silent;
    config.faults = faults;
    return std::make_shared<sim::Device>(config);
  }
  void PlugAndTick(const std::shared_ptr<sim::Device>& device) {
    ASSERT_TRUE(bus_->Plug(device));
    Tick();
  }

  // Waits until the device's update has ended (or it is gone), pulls it out
  // if it is still in, and waits until the window has seen the removal, the
  // worker has ended and everything posted has been handled.
  [[nodiscard]] bool FinishDevice(const std::shared_ptr<sim::Device>& device, std::size_t logFrom) {
    if (!PumpUntil([&] { return (UpdateEndedSince(logFrom) || RemovedSince(logFrom)) && WorkerEnded(); }))
      return false;
    if (!Drain()) return false;
    if (bus_->IsPlugged(*device)) (void)bus_->Unplug(device);
    if (!PumpUntil([&] { return RemovedSince(logFrom) && WorkerEnded(); })) return false;
    return Drain();
  }

  // One good device from plug-in to removal, checked line for line; the
  // device must hold exactly `payload` afterwards.
  void ProgramGoodDevice(const std::vector<std::uint8_t>& payload, const std::string& newVersion = "1.10") {
    const std::size_t from = LogSize();
    auto device = NewDevice({2, 0}, {1, 0});
    PlugAndTick(device);
    ASSERT_TRUE(FinishDevice(device, from)) << "the next device's update did not end";
    EXPECT_EQ(LogSince(from), Join({AttachLines("2.0", "1.0"), CompletionLines(true, newVersion), kRemovalLines}));
    EXPECT_EQ(device->bootloader().Payload(), payload);
    EXPECT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});
    EXPECT_TRUE(device->bootloader().ProtocolErrors().empty());
  }

  // Waits (bounded) for threads that have ended to leave the process: a
  // worker flags its end a moment before its thread is gone.
  [[nodiscard]] Footprint SettledFootprint(const Footprint& expected) {
    Footprint now = Measure();
    // Settled once nothing exceeds the baseline: a leak is growth. Not
    // settling is no failure here; the caller compares what it got.
    (void)korrin::testing::PumpUntil(
        [&] {
          now = Measure();
          return now.hidHandles == expected.hidHandles && now.descriptors <= expected.descriptors + kLazyHandles &&
                 now.threads <= expected.threads;
        },
        std::chrono::seconds(10));
    return now;
  }

  std::string goodImage_;
};

}  // namespace korrin::testing
