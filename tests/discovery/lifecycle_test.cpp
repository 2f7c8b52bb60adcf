// The life of an attached device: the polling tick, removal broadcasts, the
// whole job from plug-in to removal, the next device, and what the operator
// can do while a transfer runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "ui/korrin_hid_app.h"

namespace korrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Adds one shared helper over the discovery harness. Every test below uses the bus, the dialog and
// the globals that the harness and fixture set up.
class LifecycleTest : public DiscoveryHarness {
 protected:
  // Plugs a device, attaches it with one tick and waits for its update to end.
  std::shared_ptr<sim::Device> AttachAndComplete(const SimDeviceConfig& params) {
    auto device = Plug(params);
    Tick();
    // EXPECT rather than ASSERT, so a failed attach is recorded and the caller still gets the
    // device and can keep checking.
    EXPECT_TRUE(g_bAttached);
    EXPECT_TRUE(WaitForCompletion());
    return device;
  }
};

// name serves as both the printed parameter and the test-name suffix. verdictLine and versionAfter
// are the two log lines that depend on the verdict.
struct TypicalCase {
  const char* name;
  bool negativeVerdict;
  const char* verdictLine;
  const char* versionAfter;
};
// gtest prints a parameter through this overload, so failure messages show only the case name
// instead of the struct's bytes.
void PrintTo(const TypicalCase& c, std::ostream* out) { *out << c.name; }

class TypicalUpdateTest : public LifecycleTest, public ::testing::WithParamInterface<TypicalCase> {};

// The device starts at firmware 1.2 and the image is 1.10. A good verdict logs the new version,
// 1.10, and a negative one logs the old one, 1.2, so the log shows which version the device kept.
TEST_P(TypicalUpdateTest, LogFromPlugInToRemovalLineForLine) {
  const TypicalCase& c = GetParam();
  SimDeviceConfig params;
  params.bootloader = {2, 0};
  params.firmware = {1, 2};
  params.negativeVerdict = c.negativeVerdict;
  auto device = Plug(params);

  Tick();
  ASSERT_TRUE(WaitForCompletion());
  // Unplugged only after the update has ended, so the removal line comes after the verdict and the
  // closing star line after that.
  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));

  EXPECT_THAT(Log(), ElementsAre(kStarLine, "The device has been attached.", "Vantorel Systems product detected",
                                 "Bootloader Version: 2.0", "Firmware Version: 1.2", "Update firmware successfully",
                                 c.verdictLine, std::string("Current Firmware Version: ") + c.versionAfter,
                                 "The device has been removed.", kStarLine));
  // The device got the whole image, once.
  EXPECT_EQ(device->bootloader().Payload(), sim::MakePayload(kTestPayloadBytes, ImageRecipe().seed));
  // One verdict means the image was sent once and not retried.
  EXPECT_EQ(device->bootloader().Verdicts().size(), 1u);
}

// The name lambda makes each case's test name end in /Good or /Negative.
INSTANTIATE_TEST_SUITE_P(Verdicts, TypicalUpdateTest,
                         ::testing::Values(TypicalCase{"Good", false, "CRC check OK", "1.10"},
                                           TypicalCase{"Negative", true, "CRC check failed", "1.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, RemovalEmptiesTheDisplayClosesTheHandleAndRestartsPolling) {
  auto device = AttachAndComplete({});
  // Saved before the unplug, because the removal resets g_Comm.m_hDevice to kInvalidHandle
  // (checked below) and the old value is needed to see that the handle was closed.
  const hid::Handle handle = g_Comm.m_hDevice;
  ASSERT_TRUE(hid::System().IsOpen(handle));

  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));

  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  // The removal line is the second to last entry, followed only by the closing star line.
  EXPECT_EQ(log[log.size() - 2], "The device has been removed.");
  EXPECT_EQ(log.back(), kStarLine);
  EXPECT_EQ(dialog_->m_DeviceCombo.GetCount(), 0);
  EXPECT_EQ(ComboText(), "");
  EXPECT_EQ(dialog_->m_strDevice, "");
  EXPECT_FALSE(g_bAttached);
  // Removal turns polling back on at 100 ms; while a device is attached the scan timer is off.
  EXPECT_EQ(dialog_->window()->TimerInterval(ID_SCAN_TIMER), 100u);
  EXPECT_FALSE(hid::System().IsOpen(handle));
  EXPECT_EQ(g_Comm.m_hDevice, hid::kInvalidHandle);
  EXPECT_EQ(OpenHandles(), 0u);
  EXPECT_EQ(bus_->counters().openNow(), 0u);
  // What the removal does not touch.
  EXPECT_EQ(g_strDevicePath, device->path());
  EXPECT_EQ(g_nDeviceIndex, 1);
  EXPECT_TRUE(g_bUpdateDone);
}

// Each char goes through unsigned char first, because passing a negative char to toupper or
// tolower is undefined behaviour.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return s;
}
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// Mixed case, so both Upper and Lower give strings that differ from it while naming the same
// interface.
inline constexpr const char* kMixedCasePath = "/dev/Sim-HidRaw7";

// removes says whether the broadcast is expected to detach the attached device.
struct BroadcastCase {
  const char* name;
  WPARAM event;
  std::uint32_t deviceType;
  std::string path;
  bool removes;
};
void PrintTo(const BroadcastCase& c, std::ostream* out) { *out << c.name; }

class RemovalBroadcastTest : public LifecycleTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(RemovalBroadcastTest, ActsOnlyOnTheCompletedRemovalOfTheAttachedInterface) {
  const BroadcastCase& c = GetParam();
  SimDeviceConfig params;
  params.interfaces = {At(kMixedCasePath)};
  AttachAndComplete(params);
  const std::vector<std::string> before = Log();
  const hid::Handle handle = g_Comm.m_hDevice;

  // The handler answers TRUE to every broadcast, whether or not it acts on it.
  EXPECT_EQ(Broadcast(c.event, c.deviceType, c.path), TRUE);

  EXPECT_EQ(!g_bAttached, c.removes);
  EXPECT_EQ(hid::System().IsOpen(handle), !c.removes);
  // The timer runs only after a detach; while the device stays attached, polling remains off.
  EXPECT_EQ(dialog_->IsTimerRunning(ID_SCAN_TIMER), c.removes);
  if (c.removes) {
    std::vector<std::string> expected = before;
    expected.push_back("The device has been removed.");
    expected.push_back(kStarLine);
    EXPECT_THAT(Log(), ElementsAreArray(expected));
  } else {
    EXPECT_THAT(Log(), ElementsAreArray(before));
    EXPECT_EQ(dialog_->m_DeviceCombo.GetCount(), 1);
  }
}

// Only the complete-removal event, for the interface device type, with a path equal to the
// attached one apart from letter case, detaches. Longer or shorter paths, another path, an empty
// path, the other device types and the other events named here all leave the device attached.
INSTANTIATE_TEST_SUITE_P(
    Broadcasts, RemovalBroadcastTest,
    ::testing::Values(
        BroadcastCase{"SamePath", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kMixedCasePath, true},
        BroadcastCase{"UpperCase", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, Upper(kMixedCasePath), true},
        BroadcastCase{"LowerCase", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, Lower(kMixedCasePath), true},
        BroadcastCase{"LongerPath", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE,
                      std::string(kMixedCasePath) + "0", false},
        BroadcastCase{"ShorterPath", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, "/dev/Sim-HidRaw", false},
        BroadcastCase{"OtherInterface", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, "/dev/Sim-HidRaw8", false},
        BroadcastCase{"EmptyPath", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, "", false},
        BroadcastCase{"PortNotInterface", DBT_DEVICEREMOVECOMPLETE, 3, kMixedCasePath, false},
        BroadcastCase{"VolumeNotInterface", DBT_DEVICEREMOVECOMPLETE, 2, kMixedCasePath, false},
        BroadcastCase{"Arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kMixedCasePath, false},
        BroadcastCase{"QueryRemove", 0x8001, DBT_DEVTYP_DEVICEINTERFACE, kMixedCasePath, false},
        BroadcastCase{"RemovePending", 0x8003, DBT_DEVTYP_DEVICEINTERFACE, kMixedCasePath, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null LPARAM carries no record, so it must be read as not naming the attached interface rather
// than being dereferenced.
TEST_F(LifecycleTest, NullRecordIsNotTheAttachedDevice) {
  AttachAndComplete({});
  EXPECT_EQ(dialog_->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0), TRUE);
  EXPECT_TRUE(g_bAttached);
}

TEST_F(LifecycleTest, RemovalBroadcastWhileNothingIsAttachedChangesNothing) {
  auto device = AttachAndComplete({});
  const std::string path = device->path();
  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  const std::vector<std::string> before = Log();

  // The path of a device that is already removed: with nothing attached, the log stays the same
  // and polling keeps running.
  EXPECT_EQ(Broadcast(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, path), TRUE);

  EXPECT_THAT(Log(), ElementsAreArray(before));
  EXPECT_FALSE(g_bAttached);
  EXPECT_TRUE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
}

TEST_F(LifecycleTest, TickOfAnotherTimerDoesNotScan) {
  Plug({});
  // A tick given 2 must not reach enumeration at all, so the enumeration count stays 0. The plain
  // Tick that follows then attaches the device.
  Tick(2);
  EXPECT_FALSE(g_bAttached);
  EXPECT_EQ(backend_->enumerations(), 0);
  Tick();
  EXPECT_TRUE(g_bAttached);
}

TEST_F(LifecycleTest, TickQueuedBeforeTheAttachDoesNotScan) {
  Plug({});
  Tick();
  ASSERT_TRUE(g_bAttached);
  EXPECT_FALSE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
  const int enumerations = backend_->enumerations();
  const std::vector<std::string> log = Log();

  // As a tick that was already waiting in the queue when the timer stopped.
  const int seen = timerMessages_;
  // Posted rather than sent, so it queues behind the stopped timer as a stale tick would.
  // timerMessages_ shows when the window has handled it.
  ASSERT_TRUE(dialog_->PostMessage(WM_TIMER, ID_SCAN_TIMER, 0));
  ASSERT_TRUE(WaitUntil([&] { return timerMessages_ > seen; }));

  // The stale tick neither lists nor opens again, and it does not add a second attach line or a
  // second combo row.
  EXPECT_EQ(backend_->enumerations(), enumerations);
  EXPECT_EQ(bus_->counters().opens, 1u);
  EXPECT_EQ(LogCount("The device has been attached."), 1);
  EXPECT_EQ(dialog_->m_DeviceCombo.GetCount(), 1);
}

TEST_F(LifecycleTest, ArrivalBroadcastAttachesNothingTheNextTickDoes) {
  auto device = Plug({});

  // An arrival broadcast attaches nothing and enumerates nothing. Attaching happens only from the
  // polling tick.
  EXPECT_EQ(Broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, device->path()), TRUE);
  EXPECT_FALSE(g_bAttached);
  EXPECT_EQ(backend_->enumerations(), 0);
  EXPECT_THAT(Log(), IsEmpty());

  Tick();
  EXPECT_TRUE(g_bAttached);
  EXPECT_EQ(g_strDevicePath, device->path());
}

TEST_F(LifecycleTest, SecondDeviceWaitsForTheRemovalOfTheFirst) {
  SimDeviceConfig firstConfig;
  firstConfig.interfaces = {At("/dev/first")};
  auto first = AttachAndComplete(firstConfig);
  SimDeviceConfig secondConfig;
  secondConfig.interfaces = {At("/dev/second")};
  secondConfig.bootloader = {3, 1};
  secondConfig.firmware = {0, 9};
  auto second = Plug(secondConfig);
  const std::vector<std::string> before = Log();

  // Neither ticks nor the operator's combo selection bring it in.
  Tick();
  Tick();
  // Selecting the combo row does not start a scan, so the second device stays untouched while the
  // first remains attached.
  dialog_->window()->OperatorSelectComboRow(IDC_DEVICE_COMBO, 0);
  EXPECT_THAT(Log(), ElementsAreArray(before));
  EXPECT_EQ(second->bootloader().ReportsReceived(), 0u);
  EXPECT_EQ(bus_->counters().opens, 1u);
  EXPECT_EQ(g_strDevicePath, "/dev/first");

  ASSERT_TRUE(bus_->Unplug(first));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  // The first tick after the removal attaches it, unless the first
  // transfer's worker has not returned yet (often so under Wine): ticked
  // until the attach, bounded, as the polling timer would.
  ASSERT_TRUE(PumpUntil([&] {
    Tick();
    return g_bAttached;
  }));

  EXPECT_EQ(g_strDevicePath, "/dev/second");
  EXPECT_EQ(LogCount("Bootloader Version: 3.1"), 1);
  EXPECT_EQ(LogCount("Firmware Version: 0.9"), 1);
  ASSERT_TRUE(WaitForCompletion(2));
  EXPECT_THAT(second->bootloader().Verdicts(), ElementsAre(true));
  // Two lines, because each of the two updates ended with the device at image version 1.10.
  EXPECT_EQ(LogCount("Current Firmware Version: 1.10"), 2);
}

TEST_F(LifecycleTest, RemovalAndReinsertionGiveANewAttachAndTransfer) {
  SimDeviceConfig params;
  params.firmware = {0, 5};
  auto device = AttachAndComplete(params);
  const hid::Handle firstHandle = g_Comm.m_hDevice;

  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  ASSERT_TRUE(bus_->Plug(device));
  // The first transfer's worker posts its last message before it returns,
  // and a scan waits until it has: ticked until the attach (bounded), as
  // the polling timer would (under Wine the worker often ends after the
  // first tick).
  ASSERT_TRUE(PumpUntil([&] {
    Tick();
    return g_bAttached;
  }));
  // Reinsertion opens a fresh handle instead of reusing the one the removal closed.
  EXPECT_NE(g_Comm.m_hDevice, firstHandle);
  ASSERT_TRUE(WaitForCompletion(2));
  // The second removal is seen as well: the registration holds over the run.
  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed.", 2));

  const std::vector<std::string> once = {kStarLine,
                                         "The device has been attached.",
                                         "Vantorel Systems product detected",
                                         "Bootloader Version: 2.0",
                                         "Firmware Version: 0.5",
                                         "Update firmware successfully",
                                         "CRC check OK",
                                         "Current Firmware Version: 1.10",
                                         "The device has been removed.",
                                         kStarLine};
  std::vector<std::string> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  // The device kept the version it was given; the second update reads it.
  expected[14] = "Firmware Version: 1.10";
  EXPECT_THAT(Log(), ElementsAreArray(expected));
  EXPECT_THAT(device->bootloader().Verdicts(), ElementsAre(true, true));
  EXPECT_EQ(OpenHandles(), 0u);
}

// The sim pulls the device out as the worker writes data block n, so the
// removal arrives from the worker's own thread in the middle of a write.
struct MidTransferCase {
  const char* name;
  std::uint32_t removeBeforeDataFrame;
};
void PrintTo(const MidTransferCase& c, std::ostream* out) { *out << c.name; }

class RemovalMidTransferTest : public LifecycleTest, public ::testing::WithParamInterface<MidTransferCase> {};

TEST_P(RemovalMidTransferTest, TransferFailsAndNothingTalksToTheClosedDevice) {
  auto device = MakeDevice({});
  sim::LinkFaults faults;
  faults.removeBeforeDataFrame = GetParam().removeBeforeDataFrame;
  device->SetFaults(faults);
  ASSERT_TRUE(bus_->Plug(device));

  Tick();
  ASSERT_TRUE(WaitForLine("Update firmware failed"));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  ASSERT_TRUE(WaitUntil(WorkerEnded));
  PumpOnce();

  EXPECT_EQ(LogCount("Update firmware successfully"), 0);
  EXPECT_EQ(device->bootloader().Verdicts().size(), 0u);
  // Frames before the removal arrived; none at or after it.
  EXPECT_EQ(device->bootloader().DataFramesSeen().size(), GetParam().removeBeforeDataFrame - 1);
  EXPECT_FALSE(g_bAttached);
  EXPECT_EQ(g_Comm.m_hDevice, hid::kInvalidHandle);
  EXPECT_EQ(OpenHandles(), 0u);
  // The progress control is disabled once the transfer fails.
  EXPECT_FALSE(dialog_->m_Progress.IsWindowEnabled());
  EXPECT_TRUE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
}

INSTANTIATE_TEST_SUITE_P(Blocks, RemovalMidTransferTest,
                         ::testing::Values(MidTransferCase{"FirstBlock", 1}, MidTransferCase{"MiddleBlock", 2},
                                           MidTransferCase{"LastBlock", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, WorkerHeldInAWriteFailsAfterTheRemovalClosedItsDevice) {
  // While the gate is closed, the backend holds the worker's write until Open is called. This lets
  // the removal happen while a write is under way.
  backend_->gate().Close();
  auto device = Plug({});
  Tick();
  ASSERT_TRUE(backend_->gate().WaitUntilHeld());  // the worker is inside its first block's write

  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  // The removal closes the handle while the worker is still held inside its write, before that
  // write can fail.
  EXPECT_EQ(g_Comm.m_hDevice, hid::kInvalidHandle);
  EXPECT_EQ(OpenHandles(), 0u);

  backend_->gate().Open();
  ASSERT_TRUE(WaitForLine("Update firmware failed"));
  ASSERT_TRUE(WaitUntil(WorkerEnded));
  PumpOnce();

  // The failure is logged with the removal, inside the device's star lines.
  EXPECT_THAT(Log(), ElementsAre(kStarLine, "The device has been attached.", "Vantorel Systems product detected",
                                 "Bootloader Version: 2.0", "Firmware Version: 1.0", "Update firmware failed",
                                 "The device has been removed.", kStarLine));
  // The held write never reached the device, so it saw no data frame at all.
  EXPECT_THAT(device->bootloader().DataFramesSeen(), IsEmpty());
}

// The first attach of a window: the device goes between its open and the
// rest of the attach. The removal must still reach the window.
TEST_F(LifecycleTest, RemovalRightAfterTheFirstOpenIsNotLost) {
  auto device = Plug({});
  // Unplugs from inside the open during the first Tick. The hook is cleared right after, so later
  // opens are left alone.
  backend_->gate().AfterOpen([&](const std::string&) { (void)bus_->Unplug(device); });
  Tick();
  backend_->gate().AfterOpen(nullptr);
  // Waits for the detach and for the worker's end together, since the worker's failure and the
  // removal arrive in either order.
  ASSERT_TRUE(WaitUntil([&] { return !g_bAttached && WorkerEnded(); })) << "the removal was lost";
  ASSERT_TRUE(Drain());

  // The version lines carry no numbers because the device was gone before it answered the version
  // read.
  EXPECT_THAT(Log(), ElementsAre(kStarLine, "The device has been attached.", "Vantorel Systems product detected",
                                 "Bootloader Version: ", "Firmware Version: ", "Update firmware failed",
                                 "The device has been removed.", kStarLine));
  EXPECT_TRUE(dialog_->IsTimerRunning(ID_SCAN_TIMER));
  EXPECT_EQ(OpenHandles(), 0u);
}

// At the program's end the HID backend stops before the window layer goes:
// a removal then reaches no window.
TEST_F(LifecycleTest, NoRemovalReachesTheWindowAfterTheProgramHasEnded) {
  auto device = AttachAndComplete({});
  int removals = 0;
  // Counts every WM_DEVICECHANGE that still reaches the window after ExitInstance. The count must
  // stay 0.
  watch_ = [&](UINT message, WPARAM, LPARAM) { removals += message == WM_DEVICECHANGE ? 1 : 0; };
  (void)theApp.ExitInstance();
  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(Drain());
  EXPECT_EQ(removals, 0);
}

TEST_F(LifecycleTest, NextDeviceWaitsUntilTheCutShortTransferHasFailed) {
  backend_->gate().Close();
  SimDeviceConfig firstConfig;
  firstConfig.interfaces = {At("/dev/first")};
  auto first = Plug(firstConfig);
  Tick();
  ASSERT_TRUE(backend_->gate().WaitUntilHeld());
  ASSERT_TRUE(bus_->Unplug(first));
  ASSERT_TRUE(WaitForLine("The device has been removed."));
  SimDeviceConfig nextConfig;
  nextConfig.interfaces = {At("/dev/next")};
  auto next = Plug(nextConfig);

  // The old worker is still inside its write: its failure is yet to come.
  Tick();
  // The old worker is still held, so the tick does not attach the next device and that device gets
  // no report.
  EXPECT_FALSE(g_bAttached);
  EXPECT_EQ(next->bootloader().ReportsReceived(), 0u);

  backend_->gate().Open();
  ASSERT_TRUE(WaitForLine("Update firmware failed"));
  ASSERT_TRUE(WaitUntil(WorkerEnded));
  // Only after the old worker has logged its failure and ended may a scan take the next device.
  Tick();  // the next tick brings it in (unless a real one already did)
  EXPECT_TRUE(g_bAttached);
  ASSERT_TRUE(WaitForCompletion());

  EXPECT_EQ(g_strDevicePath, "/dev/next");
  EXPECT_EQ(LogCount("Update firmware failed"), 1);
  EXPECT_EQ(LogCount("CRC check OK"), 1);
  EXPECT_THAT(next->bootloader().Verdicts(), ElementsAre(true));
}

TEST_F(LifecycleTest, ComboSelectionWhileTransferringStartsNothing) {
  backend_->gate().Close();
  auto device = Plug({});
  // Both devices use the default config. A scan started by the selection would find the second one
  // free and open it, which the counts below would show.
  auto other = Plug({});  // a second device of ours that a wrong scan would take
  Tick();
  ASSERT_TRUE(backend_->gate().WaitUntilHeld());
  const std::vector<std::string> log = Log();
  const std::string line = dialog_->m_strDevice;
  const hid::Handle handle = g_Comm.m_hDevice;
  // The worker's address is compared afterwards to show that no new thread replaced it.
  const korrin::platform::WorkerThread* worker = g_pProgramThread.get();
  const std::size_t reports = device->bootloader().ReportsReceived();

  dialog_->window()->OperatorSelectComboRow(IDC_DEVICE_COMBO, 0);

  EXPECT_THAT(Log(), ElementsAreArray(log));
  EXPECT_EQ(g_pProgramThread.get(), worker);
  EXPECT_EQ(g_Comm.m_hDevice, handle);
  EXPECT_EQ(device->bootloader().ReportsReceived(), reports);
  EXPECT_EQ(other->bootloader().ReportsReceived(), 0u);
  EXPECT_EQ(bus_->counters().opens, 1u);
  EXPECT_EQ(dialog_->m_DeviceCombo.GetCount(), 1);
  EXPECT_EQ(ComboText(), line);
  EXPECT_EQ(dialog_->m_strDevice, line);

  backend_->gate().Open();
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_THAT(device->bootloader().Verdicts(), ElementsAre(true));
  EXPECT_EQ(LogCount("CRC check OK"), 1);
}

TEST_F(LifecycleTest, ComboSelectionTakesATypedImagePathIntoTheMember) {
  AttachAndComplete({});
  auto* pathBox = static_cast<window::EditModel*>(dialog_->window()->Control(IDC_FILE_PATH));
  // The operator types a path into the edit box without the dialog being told.
  pathBox->OperatorEdited("typed.bin", {9, 9});

  dialog_->window()->OperatorSelectComboRow(IDC_DEVICE_COMBO, 0);

  // Selecting the combo row copies the typed path into the member and starts no new attach.
  EXPECT_EQ(dialog_->m_strImagePath, "typed.bin");
  EXPECT_TRUE(g_bAttached);
  EXPECT_EQ(LogCount("The device has been attached."), 1);
}

}  // namespace
}  // namespace korrin::testing
