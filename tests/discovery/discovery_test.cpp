// Finding and attaching devices: the scan over what the bus presents, the
// identification line, the attach sequence and what a scan leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace korrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Adds nothing to DiscoveryHarness. It only groups the plain scan tests under one name.
class ScanTest : public DiscoveryHarness {};

TEST_F(ScanTest, NothingPresentClearsTheComboSelectionAndLogsNothing) {
  // Text in the combo's edit field with part of it selected: the scan's
  // WM_CLEAR deletes the selected part only.
  Combo()->OperatorEdited("abcdef", {2, 4});
  // Set to a nonzero value so the test can see the scan put it back to 0.
  g_nDeviceIndex = 7;

  // ScanDevices reports false when it attached nothing.
  EXPECT_FALSE(dialog_->ScanDevices());

  // Removing the selection from 2 to 4, "cd", out of "abcdef" leaves "abef".
  EXPECT_EQ(ComboText(), "abef");
  EXPECT_EQ(g_nDeviceIndex, 0);
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_FALSE(g_bAttached);
  // With nothing attached the scan timer stays on. An attach stops it, as the attach test checks.
  EXPECT_TRUE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
  EXPECT_EQ(OpenHandles(), 0u);
}

// The vendor ID is varied around the one accepted value. Product and version are varied too, so
// any match on them instead would show.
struct VendorCase {
  const char* name;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint16_t versionNumber;
  // Whether this combination should attach.
  bool matches;
};
void PrintTo(const VendorCase& c, std::ostream* out) { *out << c.name; }

class VendorMatchTest : public DiscoveryHarness, public ::testing::WithParamInterface<VendorCase> {};

TEST_P(VendorMatchTest, OnlyTheVendorDecides) {
  const VendorCase& c = GetParam();
  SimDeviceConfig params;
  params.vendorId = c.vendorId;
  params.productId = c.productId;
  params.versionNumber = c.versionNumber;
  auto device = Plug(params);

  Tick();

  // A match attaches as device index 1. Otherwise the index stays 0.
  EXPECT_EQ(g_bAttached, c.matches);
  EXPECT_EQ(g_nDeviceIndex, c.matches ? 1 : 0);
  // Five lines is the full attach sequence, listed in the attach test.
  EXPECT_EQ(Log().size(), c.matches ? 5u : 0u);
  EXPECT_EQ(OpenHandles(), c.matches ? 1u : 0u);
  // A device that is not ours is never even opened.
  EXPECT_EQ(bus_->counters().opens, c.matches ? 1u : 0u);
}

// Failing vendors differ from the accepted one by one, by swapped bytes or by one hex digit.
// "VendorZero" puts the accepted value into product and version, so only a vendor comparison
// rejects it.
INSTANTIATE_TEST_SUITE_P(
    Vendors, VendorMatchTest,
    ::testing::Values(VendorCase{"OursProductZero", 0x16D0, 0x0000, 0x0000, true},
                      VendorCase{"OursProductAB", 0x16D0, 0x00AB, 0x0001, true},
                      VendorCase{"OursAllOnes", 0x16D0, 0xFFFF, 0xFFFF, true},
                      VendorCase{"NextVendor", 0x16D1, 0x00AB, 0x0001, false},
                      VendorCase{"PreviousVendor", 0x16CF, 0x00AB, 0x0001, false},
                      VendorCase{"BytesSwapped", 0xD016, 0x00AB, 0x0001, false},
                      VendorCase{"OneNibbleOff", 0x06D0, 0x00AB, 0x0001, false},
                      VendorCase{"VendorZero", 0x0000, 0x16D0, 0x16D0, false},
                      VendorCase{"VendorAllOnes", 0xFFFF, 0x00AB, 0x0001, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdentificationCase {
  const char* name;
  std::uint16_t productId;
  std::uint16_t versionNumber;
  const char* line;
};
void PrintTo(const IdentificationCase& c, std::ostream* out) { *out << c.name; }

class IdentificationLineTest : public DiscoveryHarness, public ::testing::WithParamInterface<IdentificationCase> {};

// Product and version are zero-padded to four uppercase hex digits: 0x0A0C stays 0x0A0C, and 0
// becomes 0x0000. The vendor part is the same in every case.
TEST_P(IdentificationLineTest, ShowsFourUpperCaseDigitsPerField) {
  const IdentificationCase& c = GetParam();
  SimDeviceConfig params;
  params.productId = c.productId;
  params.versionNumber = c.versionNumber;
  Plug(params);

  Tick();

  // One entry, selected, and the combo's text and m_strDevice both hold the same line.
  ASSERT_EQ(dialog_->m_DeviceCombo.GetCount(), 1);
  EXPECT_EQ(dialog_->m_DeviceCombo.GetLBText(0), c.line);
  EXPECT_EQ(dialog_->m_DeviceCombo.GetCurSel(), 0);
  EXPECT_EQ(ComboText(), c.line);
  EXPECT_EQ(dialog_->m_strDevice, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IdentificationLineTest,
    ::testing::Values(IdentificationCase{"Typical", 0x00AB, 0x0001, "VendorID:0x16D0; ProductID:0x00AB; Version: 0x0001"},
                      IdentificationCase{"Zeros", 0x0000, 0x0000, "VendorID:0x16D0; ProductID:0x0000; Version: 0x0000"},
                      IdentificationCase{"HexLetters", 0xBEEF, 0x0A0C, "VendorID:0x16D0; ProductID:0xBEEF; Version: 0x0A0C"},
                      IdentificationCase{"AllOnes", 0xFFFF, 0xFFFF, "VendorID:0x16D0; ProductID:0xFFFF; Version: 0xFFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, AttachLogsFiveLinesAndHandsTheDeviceToTheChannel) {
  SimDeviceConfig params;
  params.productId = 0x00AB;
  params.versionNumber = 0x0001;
  // The bootloader and firmware pairs come back as major.minor in the log, for example 2.7.
  params.bootloader = {2, 7};
  params.firmware = {1, 3};
  params.interfaces = {At("/dev/Sim-HidRaw4")};
  auto device = Plug(params);

  Tick();

  // Right after the attach: the announcement and the worker's start add no
  // line (nothing posted has been handled yet).
  EXPECT_THAT(Log(), ElementsAre(kStarLine, "The device has been attached.", "Vantorel Systems product detected",
                                 "Bootloader Version: 2.7", "Firmware Version: 1.3"));
  // g_bUpdateDone is still false: the transfer started at the attach has not run yet.
  EXPECT_TRUE(g_bAttached);
  EXPECT_FALSE(g_bUpdateDone);
  EXPECT_EQ(g_nDeviceIndex, 1);
  EXPECT_EQ(g_strDevicePath, "/dev/Sim-HidRaw4");  // exactly as enumerated, letter case kept
  // The channel's handle is the one stored in g_hDevice, and the system still holds it open.
  const hid::Handle handle = g_Comm.m_hDevice;
  EXPECT_TRUE(hid::System().IsOpen(handle));
  EXPECT_EQ(g_hDevice, handle);
  EXPECT_EQ(dialog_->m_strDevice, "VendorID:0x16D0; ProductID:0x00AB; Version: 0x0001");
  // Attaching stops the scan timer, enables the progress control and creates the programming
  // thread.
  EXPECT_FALSE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
  EXPECT_TRUE(dialog_->m_Progress.IsWindowEnabled());
  EXPECT_NE(g_pProgramThread, nullptr);
  // The image was announced at the attach, before any data block.
  EXPECT_TRUE(device->bootloader().Update().started);

  // Lets the worker finish the transfer, which ends in exactly one verdict, true.
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_THAT(device->bootloader().Verdicts(), ElementsAre(true));
}

// What the bus presents, and which interface the scan must attach.
struct BusCase {
  const char* name;
  std::vector<SimDeviceConfig> devices;
  // Path expected in g_strDevicePath, or nullopt when no interface should attach.
  std::optional<std::string> attachedPath;
  std::size_t opens;        // successful opens the scan may make
  std::size_t failedOpens;  // opens it tried that were refused
};
void PrintTo(const BusCase& c, std::ostream* out) { *out << c.name; }

// Ours keeps the config's default vendor, which the identification tests show is accepted. Foreign
// changes only the vendor.
SimDeviceConfig Ours(std::vector<sim::InterfaceConfig> interfaces) {
  SimDeviceConfig params;
  params.interfaces = std::move(interfaces);
  return params;
}
SimDeviceConfig Foreign(std::vector<sim::InterfaceConfig> interfaces) {
  SimDeviceConfig params = Ours(std::move(interfaces));
  params.vendorId = 0x0ABC;
  return params;
}
class BusScanTest : public DiscoveryHarness, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusScanTest, AttachesTheFirstUsableMatchOnlyAndKeepsNoOtherHandle) {
  const BusCase& c = GetParam();
  for (const SimDeviceConfig& params : c.devices) Plug(params);

  Tick();

  // A refused interface counts as a failed open. Passing over an interface by its vendor,
  // unreadable path or unreadable attributes counts no open at all.
  EXPECT_EQ(bus_->counters().opens, c.opens);
  EXPECT_EQ(bus_->counters().failedOpens, c.failedOpens);
  if (c.attachedPath) {
    EXPECT_TRUE(g_bAttached);
    EXPECT_EQ(g_strDevicePath, *c.attachedPath);
    EXPECT_EQ(g_nDeviceIndex, 1);
    EXPECT_EQ(dialog_->m_DeviceCombo.GetCount(), 1);
    EXPECT_EQ(LogCount("The device has been attached."), 1);
    EXPECT_EQ(OpenHandles(), 1u);
  } else {
    EXPECT_FALSE(g_bAttached);
    EXPECT_EQ(g_nDeviceIndex, 0);
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_EQ(OpenHandles(), 0u);
  }
  // The bus's count of handles open now agrees with the harness, so no handle is open that the
  // harness does not know of.
  EXPECT_EQ(bus_->counters().openNow(), OpenHandles());
}

// The scan stops at its first attach. In "OursThenRefusingOurs" the refusing interface is never
// tried (failedOpens 0), and a second device of ours is never opened. In "RefusingOursThenOurs"
// the refusal costs one failed open and the scan goes on to /dev/b.
INSTANTIATE_TEST_SUITE_P(
    Buses, BusScanTest,
    ::testing::Values(
        BusCase{"ForeignOnly", {Foreign({At("/dev/f0")}), Foreign({At("/dev/f1")})}, std::nullopt, 0, 0},
        BusCase{"ForeignThenOurs", {Foreign({At("/dev/f0")}), Ours({At("/dev/a")})}, "/dev/a", 1, 0},
        // An interface that fails to open, right after the attached one,
        // neither matches nor borrows anything of the one before it.
        BusCase{"OursThenRefusingOurs", {Ours({At("/dev/a")}), Ours({Refusing("/dev/b")})}, "/dev/a", 1, 0},
        BusCase{"RefusingOursThenOurs", {Ours({Refusing("/dev/a")}), Ours({At("/dev/b")})}, "/dev/b", 1, 1},
        BusCase{"OnlyRefusingOurs", {Ours({Refusing("/dev/a")})}, std::nullopt, 0, 1},
        BusCase{"PathUnreadableThenOurs", {Ours({NoPath("/dev/a")}), Ours({At("/dev/b")})}, "/dev/b", 1, 0},
        BusCase{"AttributesUnreadableThenOurs", {Ours({NoAttributes("/dev/a")}), Ours({At("/dev/b")})}, "/dev/b", 1,
                0},
        // One device, several matching interfaces: attached once, by its first.
        BusCase{"SeveralInterfacesOfOneDevice", {Ours({At("/dev/a0"), At("/dev/a1"), At("/dev/a2")})}, "/dev/a0", 1, 0},
        BusCase{"TwoDevicesOfOurs", {Ours({At("/dev/a")}), Ours({At("/dev/b")})}, "/dev/a", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Four interfaces, each unusable in a different way, are scanned 1000 times. No handle stays open,
// so none of these paths leaks.
TEST_F(ScanTest, AThousandScansKeepNoHandleOfWhatTheyPassOver) {
  Plug(Foreign({At("/dev/foreign")}));
  Plug(Ours({Refusing("/dev/refusing")}));
  Plug(Ours({NoPath("/dev/no-path")}));
  Plug(Ours({NoAttributes("/dev/no-attributes")}));

  // Each result is false here and is discarded.
  for (int i = 0; i < 1000; ++i) (void)dialog_->ScanDevices();
  EXPECT_EQ(OpenHandles(), 0u);
  EXPECT_EQ(bus_->counters().openNow(), 0u);
  EXPECT_EQ(bus_->counters().failedOpens, 1000u);  // the refusing one was tried each time
  EXPECT_THAT(Log(), IsEmpty());

  Plug(Ours({At("/dev/good")}));
  // The first scan after a usable device appears attaches it.
  ASSERT_TRUE(dialog_->ScanDevices());
  // Further scans while attached open nothing more: successful opens stay at 1 and the attach line
  // appears once.
  for (int i = 0; i < 1000; ++i) (void)dialog_->ScanDevices();
  EXPECT_EQ(OpenHandles(), 1u);
  EXPECT_EQ(bus_->counters().opens, 1u);
  EXPECT_EQ(bus_->counters().openNow(), 1u);
  EXPECT_EQ(LogCount("The device has been attached."), 1);
}

}  // namespace
}  // namespace korrin::testing
