// The program on the simulated bus with one device attached to the command
// channel, for driving the real announcement, worker and handlers of a
// transfer. The attach itself is done here by hand (open the interface, hand
// the handle to g_Comm) so that these tests do not depend on how a device is
// found; the polling timer is stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../support/program_fixture.h"
#include "programming/transfer.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "sim/image_gen.h"

namespace korrin::testing {

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Posted&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << (p.message == WM_TRANSFER_FAILED ? "failed" : "progress") << "(" << p.wParam << ", " << p.lParam
             << ")";
}
inline Posted Progress(WPARAM p) { return {WM_UPDATE_PROGRESS, p, kProgressWritten}; }
inline Posted FailedBlock(WPARAM p) { return {WM_UPDATE_PROGRESS, p, kProgressFailedBlock}; }
inline Posted TransferFailed() { return {WM_TRANSFER_FAILED, 0, 0}; }

class TransferTest : public ProgramFixture {
 protected:
  TransferTest() : ProgramFixture(Polling::kOff) {}

  void SetUp() override {
    ProgramFixture::SetUp();
    watch_ = [this](UINT message, WPARAM wParam, LPARAM lParam) {
      // The start marker is the starter's, not the worker's.
      if (message == WM_UPDATE_PROGRESS && lParam == kTransferStarting) return;
      if (message == WM_UPDATE_PROGRESS || message == WM_TRANSFER_FAILED) posted_.push_back({message, wParam, lParam});
    };
  }

  // Writes an image made for the simulated device (its image info announces
  // the payload's length and CRC) and makes it the image of the transfer.
  std::string UseImage(std::uint32_t payloadBytes, sim::Version version = {1, 10}, const std::string& name = "fw.bin") {
    sim::ImageRecipe params;
    params.payloadBytes = payloadBytes;
    params.version = version;
    params.seed = payloadBytes + 11;
    const std::string path = dir_.Path(name);
    std::string error;
    EXPECT_TRUE(sim::WriteImageFile(path, params, &error)) << error;
    payload_ = sim::MakePayload(payloadBytes, params.seed);
    UsePath(path);
    return path;
  }
  void UsePath(const std::string& path) { ProgramWindow::UseImage(path); }

  // Plugs a device and attaches it as the attach sequence leaves it just
  // before the announcement.
  std::shared_ptr<sim::Device> Attach(sim::DeviceConfig config = {}) {
    auto device = std::make_shared<sim::Device>(config);
    EXPECT_TRUE(bus_->Plug(device));
    const hid::Handle handle = hid::System().Open(device->path());
    EXPECT_NE(handle, hid::kInvalidHandle);
    g_hDevice = handle;
    g_Comm.m_hDevice = handle;
    g_bAttached = true;
    g_bUpdateDone = false;
    dialog_->m_Progress.EnableWindow(TRUE);
    return device;
  }

  // Waits for the worker to end, then handles everything it posted.
  [[nodiscard]] bool FinishTransfer() {
    if (!PumpUntil([] { return g_pProgramThread && g_pProgramThread->Finished(); })) return false;
    return Drain();
  }
  // Announces the image and streams it, as the attach sequence does.
  void RunTransfer() {
    announceResult_ = dialog_->AnnounceImage();
    ASSERT_TRUE(StartTransfer(*dialog_));
    ASSERT_TRUE(FinishTransfer()) << "the transfer did not end";
  }
  // Announces the image and starts the worker, which the closed gate holds
  // at its first data frame.
  void StartHeldTransfer() {
    backend_->gate().Close();
    (void)dialog_->AnnounceImage();
    ASSERT_TRUE(StartTransfer(*dialog_));
    ASSERT_TRUE(backend_->gate().WaitUntilHeld()) << "the worker never reached its first block";
  }

  std::vector<WPARAM> ProgressValues() const {
    std::vector<WPARAM> values;
    for (const Posted& p : posted_)
      if (p.message == WM_UPDATE_PROGRESS) values.push_back(p.wParam);
    return values;
  }
  // The commands of the command frames the device received, in order, as
  // (command, value) pairs; data frames are left out.
  static std::vector<std::pair<int, int>> CommandFrames(const sim::Device& device) {
    std::vector<std::pair<int, int>> frames;
    for (const auto& entry : device.bootloader().Capture()) {
      if (entry.direction != sim::CaptureEntry::Direction::kOut || entry.bytes.size() < 7) continue;
      if (entry.bytes[0] != protocol::kCommandReportId) continue;
      frames.emplace_back(entry.bytes[4], entry.bytes[5] | (entry.bytes[6] << 8));
    }
    return frames;
  }

  std::vector<std::uint8_t> payload_;
  std::vector<Posted> posted_;
  int announceResult_ = 0;
};

}  // namespace korrin::testing
