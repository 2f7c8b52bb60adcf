// HID_COMM against the simulated device on the simulated bus, through the
// HID layer. The device keeps its own copy of the frame layout, so these
// tests catch a mistake that the channel's own exchange tables would share:
// the two ends agree on every byte, a corrupted frame is refused, and the
// channel's waits meet the device's link faults on the virtual clock, in no
// real time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../sim/frames.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "sim/device.h"
#include "sim/hid_backend.h"
#include "sim/virtual_clock.h"

namespace korrin {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kBlockSize = 4032;

class ChannelWithDevice : public ::testing::Test {
 protected:
  void Start(sim::DeviceConfig config) {
    clock_ = std::make_shared<sim::VirtualClock>();
    platform::InstallClock(clock_);
    bus_ = hid::sim::SimBus::Create();
    device_ = std::make_shared<sim::Device>(std::move(config));
    ASSERT_TRUE(bus_->Plug(device_));
    hid::InstallSystem(bus_);
    std::string error;
    channel_.m_hDevice = hid::System().Open(device_->path(), &error);
    ASSERT_NE(channel_.m_hDevice.load(), hid::kInvalidHandle) << error;
  }
  void TearDown() override {
    hid::InstallSystem(hid::MakeNullBackend());
    platform::InstallClock(nullptr);
  }
  // Image info, every block of 4032 bytes at addresses 63 * k, end: as the
  // transfer sends them.
  void Transfer(const sim::testing::Update& u) {
    ASSERT_TRUE(channel_.WriteImageInfo(u.imageInfo.data()));
    const std::uint32_t count = static_cast<std::uint32_t>(u.payload.size() / kBlockSize + 1);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t offset = kBlockSize * k;
      const std::uint32_t length = k + 1 < count ? kBlockSize : static_cast<std::uint32_t>(u.payload.size()) - offset;
      ASSERT_TRUE(channel_.WriteBlock(protocol::kCmdDataBlock, length, 63 * k, u.payload.data() + offset))
          << "block " << k;
    }
    ASSERT_TRUE(channel_.SendFinish());
  }
  std::vector<milliseconds> Pauses() const { return clock_->Pauses(); }

  HID_COMM channel_;
  std::shared_ptr<sim::VirtualClock> clock_;
  std::shared_ptr<hid::sim::SimBus> bus_;
  std::shared_ptr<sim::Device> device_;
};

sim::DeviceConfig WithFaults(sim::LinkFaults faults, bool silent = false) {
  sim::DeviceConfig config;
  config.bootloader.bootloader = sim::Version{2, 0};
  config.bootloader.firmware = sim::Version{1, 10};
  config.bootloader.silent = silent;
  config.faults = faults;
  return config;
}

TEST_F(ChannelWithDevice, WholeUpdateIsAcceptedAndVerified) {
  Start(WithFaults({}));
  ASSERT_TRUE(channel_.ReadInfo(protocol::kCmdReadInfo, protocol::kReadInfoValue));
  EXPECT_EQ(channel_.m_strBootloaderVersion, "2.0");
  EXPECT_EQ(channel_.m_strFirmwareVersion, "1.10");

  const auto u = sim::testing::MakeUpdate(kBlockSize + 100, sim::Version{1, 11});
  Transfer(u);
  EXPECT_TRUE(channel_.QueryCrc());
  ASSERT_TRUE(channel_.ReadInfo(protocol::kCmdReadInfo, protocol::kReadInfoValue));
  EXPECT_EQ(channel_.m_strFirmwareVersion, "1.11");

  const auto& device = device_->bootloader();
  EXPECT_TRUE(device.ProtocolErrorTexts().empty()) << ::testing::PrintToString(device.ProtocolErrorTexts());
  EXPECT_EQ(device.Payload(), u.payload);
  EXPECT_EQ(device.ReportsReceived(), 7u);  // read, info, 2 blocks, end, CRC, read
  // The answers came at once; only the protocol's own pauses passed.
  EXPECT_EQ(clock_->Elapsed(), milliseconds(10 + 100 + 10));
}

TEST_F(ChannelWithDevice, UpdateOfWholeBlocksEndsWithAnEmptyBlock) {
  Start(WithFaults({}));
  ASSERT_TRUE(channel_.ReadInfo(0x00, 4));
  EXPECT_EQ(channel_.m_strBootloaderVersion, "2.0");
  EXPECT_EQ(channel_.m_strFirmwareVersion, "1.10");
  const auto u = sim::testing::MakeUpdate(3 * kBlockSize, sim::Version{2, 5});
  Transfer(u);
  EXPECT_TRUE(channel_.QueryCrc());
  ASSERT_TRUE(channel_.ReadInfo(0x00, 4));
  EXPECT_EQ(channel_.m_strFirmwareVersion, "2.5");
  EXPECT_TRUE(device_->bootloader().ProtocolErrors().empty());
  EXPECT_EQ(device_->bootloader().Payload(), u.payload);
  EXPECT_EQ(device_->bootloader().DataFramesSeen().back(), (sim::DataFrameSeen{189, 0}));
}

// One byte of a well-built data frame changed on the wire: the device must
// refuse that frame, and the channel must pass on the failed verdict.
struct Corruption {
  const char* name;
  std::size_t offset;  // in a data frame of 4032 bytes
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class ChannelWithCorruptedFrame : public ChannelWithDevice, public ::testing::WithParamInterface<Corruption> {};

TEST_P(ChannelWithCorruptedFrame, DeviceRefusesFrameAndVerdictFails) {
  Start(WithFaults({}));
  const auto u = sim::testing::MakeUpdate(kBlockSize + 100, sim::Version{1, 11});
  ASSERT_TRUE(channel_.WriteImageInfo(u.imageInfo.data()));
  std::array<std::uint8_t, protocol::kReportSize> frame;
  ASSERT_TRUE(protocol::BuildDataFrame(frame, protocol::kCmdDataBlock, kBlockSize, 0, u.payload.data()));
  frame[GetParam().offset] ^= 0x01;
  ASSERT_TRUE(hid::System().WriteReport(channel_.m_hDevice.load(), frame));
  ASSERT_TRUE(channel_.WriteBlock(protocol::kCmdDataBlock, 100, 63, u.payload.data() + kBlockSize));
  ASSERT_TRUE(channel_.SendFinish());

  EXPECT_FALSE(channel_.QueryCrc());
  const auto errors = device_->bootloader().ProtocolErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].report, 2u) << errors[0].Describe();
  EXPECT_EQ(device_->bootloader().DataFramesSeen().size(), 1u) << "only the intact block is taken";
}

INSTANTIATE_TEST_SUITE_P(Sim, ChannelWithCorruptedFrame,
                         ::testing::Values(Corruption{"SyncByte", 1}, Corruption{"DataByte", 9 + 17},
                                           Corruption{"Checksum", 9 + kBlockSize},
                                           Corruption{"EndMarker", 10 + kBlockSize},
                                           Corruption{"ByteAfterEndMarker", 11 + kBlockSize}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelWithDevice, SilentDeviceCostsTheFullWaitsOnTheClockOnly) {
  Start(WithFaults({}, /*silent=*/true));
  ASSERT_TRUE(channel_.ReadInfo(0x00, 4));
  // No answer, no version.
  EXPECT_EQ(channel_.m_strBootloaderVersion, "");
  EXPECT_EQ(channel_.m_strFirmwareVersion, "");
  EXPECT_EQ(Pauses(), std::vector<milliseconds>(100, milliseconds(10)));
  Transfer(sim::testing::MakeUpdate(5000, sim::Version{2, 5}));
  EXPECT_FALSE(channel_.QueryCrc());
  // 1 s of version polling and 5 s of CRC polling, none of it real.
  EXPECT_EQ(clock_->Elapsed(), milliseconds(6000));
}

TEST_F(ChannelWithDevice, AnswerAfterFailedReadsIsStillTaken) {
  sim::LinkFaults faults;
  faults.failedReadsBeforeAnswer = 3;
  Start(WithFaults(faults));
  ASSERT_TRUE(channel_.ReadInfo(0x00, 4));
  EXPECT_EQ(channel_.m_strFirmwareVersion, "1.10");
  EXPECT_EQ(Pauses(), std::vector<milliseconds>(4, milliseconds(10)));
}

TEST_F(ChannelWithDevice, LateVerdictArrivesOnALaterAttempt) {
  sim::LinkFaults faults;
  faults.answerDelay = milliseconds(250);
  Start(WithFaults(faults));
  Transfer(sim::testing::MakeUpdate(5000, sim::Version{2, 5}));
  EXPECT_TRUE(channel_.QueryCrc());
  // pause, read times out after its bound, pause, answer ready.
  EXPECT_EQ(Pauses(), (std::vector<milliseconds>{milliseconds(100), milliseconds(100), milliseconds(100)}));
}

TEST_F(ChannelWithDevice, DeviceRemovedMidTransferFailsTheNextBlock) {
  sim::LinkFaults faults;
  faults.removeBeforeDataFrame = 2;
  Start(WithFaults(faults));
  const auto u = sim::testing::MakeUpdate(10000, sim::Version{2, 5});
  ASSERT_TRUE(channel_.WriteImageInfo(u.imageInfo.data()));
  EXPECT_TRUE(channel_.WriteBlock(0x81, 4032, 0, u.payload.data()));
  EXPECT_FALSE(channel_.WriteBlock(0x81, 4032, 63, u.payload.data() + 4032));
  EXPECT_FALSE(channel_.SendFinish());
  EXPECT_FALSE(channel_.QueryCrc());
  EXPECT_TRUE(Pauses().empty()) << "a failed write is not followed by reads";
}

}  // namespace
}  // namespace korrin
