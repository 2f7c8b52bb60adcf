// The program on the simulated bus for driving the real discovery handlers:
// devices described by a few fields, plugged in, and found by a tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/program_fixture.h"
#include "programming/transfer.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "sim/image_gen.h"
#include "../support/log_lines.h"

namespace korrin::testing {

// Each field is copied one to one into sim::DeviceConfig by MakeDevice. With the defaults, the
// lifecycle tests log "Bootloader Version: 2.0" and "Firmware Version: 1.0".
struct SimDeviceConfig {
  std::uint16_t vendorId = 0x16D0;
  std::uint16_t productId = 0x0001;
  std::uint16_t versionNumber = 0x0100;
  std::vector<sim::InterfaceConfig> interfaces;  // empty: one with a made-up path
  sim::Version bootloader{2, 0};
  sim::Version firmware{1, 0};
  // When true, the device answers the update with a failed check: the log reads "CRC check failed"
  // and the firmware version stays as it was.
  bool negativeVerdict = false;
};

// Gives an interface that has only a path. Refusing, NoPath and NoAttributes each start from it
// and switch on one fault, so every other field keeps its default.
inline sim::InterfaceConfig At(std::string path) {
  sim::InterfaceConfig params;
  params.path = std::move(path);
  return params;
}
inline sim::InterfaceConfig Refusing(std::string path) {
  sim::InterfaceConfig params = At(std::move(path));
  params.openError = "permission denied";
  return params;
}
inline sim::InterfaceConfig NoPath(std::string path) {
  sim::InterfaceConfig params = At(std::move(path));
  params.pathUnreadable = true;
  return params;
}
inline sim::InterfaceConfig NoAttributes(std::string path) {
  sim::InterfaceConfig params = At(std::move(path));
  params.attributesUnreadable = true;
  return params;
}

// Only builds the device. Plug puts it on the bus, and a test that must set faults first calls
// this directly and plugs the device afterwards.
inline std::shared_ptr<sim::Device> MakeDevice(const SimDeviceConfig& params) {
  sim::DeviceConfig config;
  config.vendorId = params.vendorId;
  config.productId = params.productId;
  config.versionNumber = params.versionNumber;
  config.interfaces = params.interfaces;
  config.bootloader.bootloader = params.bootloader;
  config.bootloader.firmware = params.firmware;
  config.bootloader.negativeVerdict = params.negativeVerdict;
  return std::make_shared<sim::Device>(config);
}

inline constexpr std::uint32_t kTestPayloadBytes = 10000;  // three blocks, the last one short
inline constexpr sim::Version kTestImageVersion{1, 10};

class DiscoveryHarness : public ProgramFixture {
 protected:
  // Returns early when the fixture's own setup failed fatally, because an ASSERT inside a helper
  // leaves only that helper. The image is then written into the fixture's directory before it is
  // handed to UseImage.
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    imagePath_ = dir_.Path(kDefaultImageName);
    std::string error;
    ASSERT_TRUE(sim::WriteImageFile(imagePath_, ImageRecipe(), &error)) << error;
    UseImage(imagePath_);
  }

  // Static, so a test can rebuild the expected payload from the same size and seed and compare it
  // with what the device received.
  static sim::ImageRecipe ImageRecipe() {
    sim::ImageRecipe params;
    params.payloadBytes = kTestPayloadBytes;
    params.version = kTestImageVersion;
    params.seed = 7;
    return params;
  }

  // Uses EXPECT rather than ASSERT, so the device is returned even when plugging fails and the
  // test goes on to report later mismatches too.
  std::shared_ptr<sim::Device> Plug(const SimDeviceConfig& params = {}) {
    auto device = MakeDevice(params);
    EXPECT_TRUE(bus_->Plug(device));
    return device;
  }

  // The record is local and only its address goes into LPARAM. The handler must therefore read it
  // during this call, before the vector is freed on return.
  LRESULT Broadcast(WPARAM event, std::uint32_t deviceType, const std::string& path) {
    std::vector<std::uint8_t> record = window::BuildInterfaceBroadcast(deviceType, path);
    return dialog_->SendMessage(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
  }

  std::string ComboText() const { return dialog_->m_DeviceCombo.GetWindowText(); }
  // Reaches the combo through the window's control table, for checks that the dialog member alone
  // does not offer.
  window::ComboBoxModel* Combo() const {
    return static_cast<window::ComboBoxModel*>(dialog_->window()->Control(IDC_DEVICE_COMBO));
  }

  std::string imagePath_;
};

}  // namespace korrin::testing
