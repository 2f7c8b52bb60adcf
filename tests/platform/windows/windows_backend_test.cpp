// The Windows backend's logic over a scripted stand-in for the system calls:
// enumeration, opening, reports, cancel, close and removal. No HID device
// can be attached to Wine on these machines, so the fake plays the devices;
// the events, the removal watcher's window and its messages are Wine's own.
// The last two cases run against Wine's own SetupAPI and HID stack.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_windows_calls.h"
#include "platform/hid/hid.h"
#include "platform/hid/windows_backend.h"
#include "platform/hid/windows_calls.h"

namespace korrin::hid {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeInterface;
using testing::FakeWindowsCalls;
using testing::kHidClass;
using Buffer = std::array<std::uint8_t, kReportSize>;
using std::chrono::milliseconds;

// Path of the interface that Ours() describes. Most tests open it, and Upper() of it checks that
// the backend matches interface paths without regard to letter case.
const std::wstring kOurPath =
    L"\\\\?\\hid#vid_16d0&pid_0fe0&mi_00#7&2f1e3a4b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// Path of the interface that Keyboard() describes. OpenFailure also reuses it for its second
// interface, whose vendor is not the watched one.
const std::wstring kKeyboardPath =
    L"\\\\?\\hid#vid_046d&pid_c31c&mi_00#7&11aa22bb&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Interface paths of the system are ASCII but for a device's serial string.
std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Upper-cases each UTF-16 unit on its own with std::towupper. The paths it is given are ASCII, so
// the result is the same path spelled in capitals: the spelling the removal broadcast, the claim
// and PhysicalPort are expected to match.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// A whole report with every byte set to value. 0xEE is used as a marker: a buffer still equal to
// Filled(0xEE) after a call shows that the call wrote nothing into it.
Buffer Filled(std::uint8_t value) {
  Buffer buffer;
  buffer.fill(value);
  return buffer;
}

// Byte i holds (i * 7 + 1) mod 256, so bytes 0, 1 and 40 hold 1, 8 and 25. Neighbouring bytes
// differ, so a copy that is shifted, cut short or padded does not compare equal to it.
Buffer Pattern() {
  Buffer buffer;
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return buffer;
}

// Vendor 0x16D0 is the noticeVendor that Make() sets, so failures on this interface are expected
// to produce a diagnostic line naming it.
FakeInterface Ours() {
  FakeInterface iface;
  iface.path = kOurPath;
  iface.attributes = {0x16D0, 0x0FE0, 0x0102};
  return iface;
}

// Only the read-write open is refused. The zero-access query open still works, so Enumerate is
// expected to list its vendor, product and version.
FakeInterface Keyboard() {
  FakeInterface iface;
  iface.path = kKeyboardPath;
  iface.attributes = {0x046D, 0xC31C, 0x6400};
  // Windows keeps keyboards for itself: only a query open succeeds.
  iface.openError = ERROR_ACCESS_DENIED;
  return iface;
}

// Collects diagnostic lines under the mutex. Lines() returns a copy taken under the lock, so a
// test can read it while the backend may still be appending.
struct Diagnostics {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Records the paths handed to the removal callback, in the order they were reported, under the
// mutex.
struct Removals {
  std::mutex mutex;
  std::vector<std::string> paths;
  RemovalCallback Callback() {
    return [this](const std::string& path) {
      std::lock_guard lock(mutex);
      paths.push_back(path);
    };
  }
  // Returns a copy taken under the lock, so the comparison does not race with a callback still
  // running.
  std::vector<std::string> Paths() {
    std::lock_guard lock(mutex);
    return paths;
  }
};

// Base fixture. Each test builds the backend over fake_, and TearDown checks that none of the
// system calls the fake received were misuse.
class WindowsBackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The backend is ended first, so that its closes, cancels and unregistration reach the fake
    // before Misuse() is read.
    backend_.reset();
    EXPECT_THAT(fake_->Misuse(), IsEmpty());
  }

  // Notices are limited to vendor 0x16D0 and prefixed "korrin-test". The default write bound is
  // 250 ms. The result is also stored in backend_, which OpenOurs, Broadcast and TearDown use.
  std::shared_ptr<Backend> Make(milliseconds writeBound = milliseconds{250}) {
    WindowsBackendOptions options;
    options.calls = fake_;
    options.noticeVendor = 0x16D0;
    options.programName = "korrin-test";
    // Runs on whatever thread the backend reports from, so it appends under the same mutex that
    // Lines() takes.
    options.diagnostics = [this](const std::string& line) {
      std::lock_guard lock(diagnostics_.mutex);
      diagnostics_.lines.push_back(line);
    };
    options.writeBound = writeBound;
    backend_ = MakeWindowsBackend(std::move(options));
    return backend_;
  }

  // EXPECT rather than ASSERT: a failed open returns null after printing the backend's error, and
  // the caller's next call on it stops the test.
  std::shared_ptr<OpenInterface> OpenOurs() {
    std::string error;
    auto iface = backend_->Open(Ascii(kOurPath), &error);
    EXPECT_TRUE(iface) << error;
    return iface;
  }

  // Sends a device-change broadcast to the window the backend registered,
  // and returns when the window has handled it.
  void Broadcast(WPARAM event, const std::wstring& path, DWORD type = DBT_DEVTYP_DEVICEINTERFACE,
                 const GUID& interfaceClass = kHidClass, bool terminatorInside = true) {
    // The window the backend passed to RegisterDeviceNotificationW. It is null until a removal
    // callback has been set, and the ASSERT then ends only this helper.
    const HWND window = fake_->Registered().window;
    ASSERT_NE(window, nullptr);
    // Byte offset of the name inside the record. The record's size counts from the start of the
    // record to the end of the name.
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // With a name that begins 28 bytes in and a 3-character path, the size is 28 + 4 * 2 = 36
    // bytes with the terminator counted, or 34 bytes without it. The smaller size is the case of a
    // name that runs past the record.
    const std::size_t size = kNameOffset + (path.size() + (terminatorInside ? 1 : 0)) * sizeof(wchar_t);
    // DWORDs for alignment; one more than the record needs so that the
    // terminator is there even when the record's size leaves it out.
    std::vector<DWORD> storage((size + sizeof(wchar_t)) / sizeof(DWORD) + 2, 0);
    // The record is built over zero-filled DWORDs. Its reserved field and the character after the
    // copied name are therefore zero without being written.
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = type;
    record->dbcc_classguid = interfaceClass;
    // Copies the characters only. The terminator comes from the zero fill, whether or not
    // dbcc_size includes it.
    std::copy(path.begin(), path.end(), record->dbcc_name);
    // SendMessageW returns only after the window procedure has handled the message, which is why
    // the helper can promise the broadcast has been handled on return.
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }

  // Shared by the fixture and by each backend made over it, so tests can script and inspect the
  // fake while the backend still holds it.
  std::shared_ptr<FakeWindowsCalls> fake_ = std::make_shared<FakeWindowsCalls>();
  Diagnostics diagnostics_;
  // Set by Make(). Some tests reset it themselves to end the backend at a chosen point.
  std::shared_ptr<Backend> backend_;
};

// --- enumeration ------------------------------------------------------------------

TEST_F(WindowsBackendTest, EnumerationListsEveryPresentInterfaceInSetupApiOrder) {
  // Seven interfaces are added and six records are expected. The unplugged one is not listed at
  // all, while the others are listed with whatever could be read.
  fake_->Add(Ours());
  fake_->Add(Keyboard());
  // Its query open is refused, so the record is expected to carry the path but no attributes.
  FakeInterface unqueryable;
  unqueryable.path = L"\\\\?\\hid#vid_1234&pid_0001#1&aa&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  unqueryable.attributes = {0x1234, 0x0001, 0x0001};
  unqueryable.queryOpenError = ERROR_ACCESS_DENIED;
  fake_->Add(unqueryable);
  // Opens, but HidD_GetAttributes fails. The path stays listed without an identity, even though
  // the vendor would be the watched one.
  FakeInterface noAttributes;
  noAttributes.path = L"\\\\?\\hid#vid_16d0&pid_0002#1&bb&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  noAttributes.attributes = {0x16D0, 0x0002, 0x0001};
  noAttributes.attributesFail = true;
  fake_->Add(noAttributes);
  // The interface detail cannot be read, so the record is expected to have neither a path nor
  // attributes, yet it still holds its place in the list.
  FakeInterface noPath = Ours();
  noPath.path = L"\\\\?\\hid#vid_16d0&pid_0003#1&cc&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  noPath.detailFails = true;
  fake_->Add(noPath);
  // Added and then unplugged before the scan, so SetupAPI no longer presents it and it adds no
  // record.
  FakeInterface gone = Ours();
  gone.path = L"\\\\?\\hid#vid_16d0&pid_0004#1&dd&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  fake_->Unplug(fake_->Add(gone));
  // The instance part holds characters outside ASCII. The expected record below carries the same
  // path encoded as UTF-8 bytes.
  FakeInterface serial;
  serial.path = L"\\\\?\\hid#vid_16d0&pid_0fe1#Zo\u00eb-\u6d4b#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  serial.attributes = {0x16D0, 0x0FE1, 0x0200};
  fake_->Add(serial);

  // One scan over all seven interfaces. Its records are compared in order with the entries below,
  // which follow the order of the Add calls.
  const std::vector<InterfaceRecord> records = Make()->Enumerate();

  struct Expected {
    std::optional<std::string> path;
    std::optional<std::array<std::uint16_t, 3>> identity;
  };
  // The identity is {vendor, product, version}. nullopt means the record is expected to carry no
  // attributes at all.
  const std::vector<Expected> expected = {
      {Ascii(kOurPath), {{0x16D0, 0x0FE0, 0x0102}}},
      {Ascii(kKeyboardPath), {{0x046D, 0xC31C, 0x6400}}},
      {Ascii(unqueryable.path), std::nullopt},
      {Ascii(noAttributes.path), std::nullopt},
      {std::nullopt, std::nullopt},
      {"\\\\?\\hid#vid_16d0&pid_0fe1#Zo\xC3\xAB-\xE6\xB5\x8B#{4d1e55b2-f16f-11cf-88cb-001111000030}",
       {{0x16D0, 0x0FE1, 0x0200}}},
  };
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].path, expected[i].path);
    // ASSERT, so that the dereference of expected[i].identity below only happens when both sides
    // hold a value.
    ASSERT_EQ(records[i].attributes.has_value(), expected[i].identity.has_value());
    if (!records[i].attributes) continue;
    const Attributes& a = *records[i].attributes;
    EXPECT_EQ((std::array<std::uint16_t, 3>{a.vendorId, a.productId, a.versionNumber}), *expected[i].identity);
  }
  // The identity is read through query opens, each closed again; the set is
  // released.
  for (const FakeWindowsCalls::Opened& open : fake_->Opens()) {
    EXPECT_EQ(open.access, 0u);
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.flags, 0u);
  }
  // No handle from the query opens is left open, including those of interfaces whose attributes
  // failed.
  EXPECT_EQ(fake_->OpenHandles(), 0u);
  // Exactly one device-information set per Enumerate, and it is destroyed before the scan returns.
  EXPECT_EQ(fake_->SetsCreated(), 1);
  EXPECT_EQ(fake_->SetsDestroyed(), 1);
}

// When SetupDiGetClassDevsW fails, the scan is empty instead of an error. No set was handed out,
// so none is expected to be destroyed.
TEST_F(WindowsBackendTest, EnumerationIsEmptyWhenTheClassCannotBeListed) {
  fake_->Add(Ours());
  fake_->FailClassDevs(ERROR_ACCESS_DENIED);
  EXPECT_THAT(Make()->Enumerate(), IsEmpty());
  EXPECT_EQ(fake_->SetsDestroyed(), 0);
}

// --- open -------------------------------------------------------------------------

TEST_F(WindowsBackendTest, OpenAsksForOverlappedReadAndWriteWithTheUtf16Path) {
  // The same non-ASCII serial as in the enumeration test. Open is given its UTF-8 form and must
  // find this interface by its UTF-16 path.
  FakeInterface serial = Ours();
  serial.path = L"\\\\?\\hid#vid_16d0&pid_0fe0#Zo\u00eb-\u6d4b#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const int index = fake_->Add(serial);
  Make();
  std::string error;
  auto iface =
      backend_->Open("\\\\?\\hid#vid_16d0&pid_0fe0#Zo\xC3\xAB-\xE6\xB5\x8B#{4d1e55b2-f16f-11cf-88cb-001111000030}", &error);
  ASSERT_TRUE(iface) << error;
  // The last CreateFileW the fake saw is the open this call made. Its index shows which interface
  // the converted path reached.
  const FakeWindowsCalls::Opened open = fake_->Opens().back();
  EXPECT_EQ(open.iface, index);
  // A real open asks for reading and writing, shares both with other handles, and is overlapped so
  // that reads and writes can be bounded and cancelled.
  EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(open.flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));

  // A path the backend is expected to refuse by its form alone, with the reason "not a HID
  // interface path" appended to the usual prefix.
  EXPECT_FALSE(backend_->Open("\\\\?\\hid#\xFF\xFE", &error));
  EXPECT_EQ(error, "cannot open \\\\?\\hid#\xFF\xFE: not a HID interface path");
}

// One way an open can fail. Each case has the error CreateFileW gives and whether attributes fail
// or the interface is unplugged after the scan.
struct OpenFailure {
  const char* name;
  friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }
  DWORD openError;
  bool attributesFail;
  bool unplugAfterScan;
  // The exact text expected after "cannot open PATH: ". It is empty for ERROR_GEN_FAILURE, whose
  // wording comes from the system and is only checked for its error number.
  std::string reason;
  // The notice names the vendor known from the scan; an interface whose
  // attributes cannot be read has none, so it is not known to be ours.
  bool noticed;
};

// Runs the open-failure cases with the base fixture's backend and fake.
class WindowsBackendOpenFailure : public WindowsBackendTest, public ::testing::WithParamInterface<OpenFailure> {};

// Two interfaces fail in the same way. Only the one of the watched vendor, and only once, is
// expected to produce a diagnostic line.
TEST_P(WindowsBackendOpenFailure, SaysWhyAndNoticesOncePerPathOfTheWatchedVendor) {
  const OpenFailure& c = GetParam();
  FakeInterface ours = Ours();
  ours.openError = c.openError;
  ours.attributesFail = c.attributesFail;
  const int index = fake_->Add(ours);
  // Copied from ours, so it fails in exactly the same way. It differs only in path and vendor,
  // which keeps it out of the notices.
  FakeInterface other = ours;
  other.path = kKeyboardPath;
  other.attributes = {0x046D, 0xC31C, 0x6400};
  const int otherIndex = fake_->Add(other);
  // The scan is what tells the backend each interface's vendor. Without it no open failure could
  // be tied to 0x16D0.
  Make()->Enumerate();
  // Removed after the scan, so the open finds no such device. The vendor is still known from the
  // scan, so the failure is still noticed.
  if (c.unplugAfterScan) {
    fake_->Unplug(index);
    fake_->Unplug(otherIndex);
  }

  std::string error;
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), &error));
  // The system words this error itself, so only the prefix and the number 31 are checked.
  if (c.openError == ERROR_GEN_FAILURE) {
    EXPECT_THAT(error, StartsWith("cannot open " + Ascii(kOurPath) + ": "));
    EXPECT_THAT(error, HasSubstr("(Windows error 31)"));
  } else {
    EXPECT_EQ(error, "cannot open " + Ascii(kOurPath) + ": " + c.reason);
  }
  // A second failing open of the same path, with no error string wanted, must not add a second
  // line.
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), nullptr));
  // The other vendor's interface fails too but is never noticed. If it were, the single-element
  // match below would fail.
  EXPECT_FALSE(backend_->Open(Ascii(kKeyboardPath), &error));

  // Noticed whenever the scan read the attributes. In the NoHidAttributes case the vendor was
  // never learned, so nothing is said.
  if (c.noticed) {
    const std::string expected = "korrin-test: found HID device " + Ascii(kOurPath) +
                                 " (vendor 0x16D0, product 0x0FE0) but cannot open it: ";
    ASSERT_THAT(diagnostics_.Lines(), ElementsAre(StartsWith(expected)));
    if (c.openError != ERROR_GEN_FAILURE) {
      EXPECT_EQ(diagnostics_.Lines()[0], expected + c.reason);
    }
  } else {
    EXPECT_THAT(diagnostics_.Lines(), IsEmpty());
  }
  // Whatever the failure, no handle from the attempt stays open.
  EXPECT_EQ(fake_->OpenHandles(), 0u);
}

// RemovedSinceTheScan gives no open error of its own: its failure comes only from the unplug after
// the scan.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBackendOpenFailure,
    ::testing::Values(
        OpenFailure{"AccessDenied", ERROR_ACCESS_DENIED, false, false,
                    "access denied (another program holds the device, or Windows keeps it for itself)", true},
        OpenFailure{"Busy", ERROR_SHARING_VIOLATION, false, false, "the device is busy (another program has it open)",
                    true},
        OpenFailure{"RemovedSinceTheScan", 0, false, true, "no such device (it was removed)", true},
        OpenFailure{"NoHidAttributes", 0, true, false, "not a HID device", false},
        OpenFailure{"OtherErrorsInTheSystemsWords", ERROR_GEN_FAILURE, false, false, "", true}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// --- the claim: one process of ours to a device ---------------------------------------

constexpr DWORD kOurPid = 4242;
// OpenInAnotherProcess makes the fake report kOtherPid while the other backend opens, then kOurPid
// again. The claim cases tell the two holders apart by these ids.
constexpr DWORD kOtherPid = 111;

// Another process on the same session: a backend of its own, its calls made
// under its own process id.
struct OtherProcess {
  // Holds the other backend and its open interface. While iface stays open, its claim on the
  // device is expected to stand.
  std::shared_ptr<Backend> backend;
  std::shared_ptr<OpenInterface> iface;
};

// The fake comes in twice: by reference, to switch the process id, and as the shared calls handed
// to the second backend. Only this Open runs under kOtherPid.
OtherProcess OpenInAnotherProcess(FakeWindowsCalls& fake, const std::shared_ptr<FakeWindowsCalls>& calls,
                                  const std::wstring& path) {
  fake.SetProcessId(kOtherPid);
  WindowsBackendOptions options;
  options.calls = calls;
  options.diagnostics = [](const std::string&) {};
  OtherProcess other;
  other.backend = MakeWindowsBackend(std::move(options));
  std::string error;
  other.iface = other.backend->Open(Ascii(path), &error);
  EXPECT_TRUE(other.iface) << error;
  // Back to our id, so every later call of the test's own backend is seen as made by this process.
  fake.SetProcessId(kOurPid);
  return other;
}

// One claim scenario: who held the device before, how making the claim may fail, and what the open
// and the single diagnostic line are expected to say.
struct ClaimCase {
  const char* name;
  // kHoldsAnotherSpelling opens through the upper-cased path. kCrashed ends the holder's process.
  // kClosed has the holder close its interface before our open.
  enum class Other { kNone, kHolds, kHoldsAnotherSpelling, kCrashed, kClosed } other;
  // Passed to FailSections and FailViews. A value of 0 leaves creating the section, or mapping its
  // view, working normally.
  DWORD sectionError;
  DWORD viewError;
  bool opens;
  // The open's error after "cannot open PATH: ", and the one diagnostic line
  // after "HID device PATH (vendor 0x16D0, product 0x0FE0) ".
  std::string reason;
  std::string line;
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsBackendClaim : public WindowsBackendTest, public ::testing::WithParamInterface<ClaimCase> {};

// The claim is checked before the device is opened. A held or unclaimable device is never opened
// for reading or writing, and nothing of the attempt is left behind.
TEST_P(WindowsBackendClaim, ADeviceAnotherProcessHoldsIsLeftAloneAndNamedOnce) {
  const ClaimCase& c = GetParam();
  using Other = ClaimCase::Other;
  fake_->Add(Ours());
  OtherProcess other;
  if (c.other != Other::kNone)
    other = OpenInAnotherProcess(*fake_, fake_, c.other == Other::kHoldsAnotherSpelling ? Upper(kOurPath) : kOurPath);
  if (c.other == Other::kCrashed) fake_->EndProcess(kOtherPid);
  if (c.other == Other::kClosed) other.iface->Close();
  // Set only after the other process has opened, so its claim is made normally and only our
  // backend's claim can fail.
  fake_->FailSections(c.sectionError);
  fake_->FailViews(c.viewError);
  // Baselines, so that handles and opens belonging to the other process's interface are not
  // counted against this backend.
  const std::size_t handlesBefore = fake_->OpenHandles();
  const std::size_t opensBefore = fake_->Opens().size();
  // The scan gives the vendor and product that the diagnostic line names.
  Make()->Enumerate();
  // Opened for reading or writing since this process began.
  auto deviceOpens = [&] {
    const std::vector<FakeWindowsCalls::Opened> opens = fake_->Opens();
    // Opens() returns a copy, and counting starts past the opens that had already happened when
    // the baseline was taken.
    return std::count_if(opens.begin() + static_cast<std::ptrdiff_t>(opensBefore), opens.end(),
                         [](const FakeWindowsCalls::Opened& open) { return open.access != 0; });
  };

  std::string error;
  std::shared_ptr<OpenInterface> iface = backend_->Open(Ascii(kOurPath), &error);
  if (c.opens) {
    ASSERT_TRUE(iface) << error;
    // The claim names this process to whoever looks, and goes with Close.
    const std::vector<PresentInterface> present = ListPresent(0x16D0, fake_);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].holder, static_cast<long>(kOurPid));
    iface->Close();
    // Close is expected to release the claim completely: no named section left, no mapped view,
    // and the handle count back at its baseline.
    EXPECT_THAT(fake_->Sections(), IsEmpty());
    EXPECT_EQ(fake_->MappedViews(), 0u);
    EXPECT_EQ(fake_->OpenHandles(), handlesBefore);
    EXPECT_THAT(diagnostics_.Lines(), IsEmpty());
    return;
  }
  // In each refused case the open fails, the error gives the reason, and exactly one line is
  // written even though a second open is tried.
  EXPECT_FALSE(iface);
  EXPECT_EQ(error, "cannot open " + Ascii(kOurPath) + ": " + c.reason);
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), nullptr));
  ASSERT_THAT(diagnostics_.Lines(), ElementsAre(StartsWith("korrin-test: ")));
  EXPECT_THAT(diagnostics_.Lines()[0], HasSubstr(Ascii(kOurPath) + " (vendor 0x16D0, product 0x0FE0) " + c.line));
  // Not even opened, and nothing of the attempt left behind.
  EXPECT_EQ(deviceOpens(), 0);
  EXPECT_EQ(fake_->OpenHandles(), handlesBefore);
}

// "in use by process 111" comes from kOtherPid. Claim failures carry the system's message and
// error number, as in "Access denied (Windows error 5)".
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBackendClaim,
    ::testing::Values(
        ClaimCase{"Free", ClaimCase::Other::kNone, 0, 0, true, "", ""},
        ClaimCase{"HeldByAnotherProcess", ClaimCase::Other::kHolds, 0, 0, false, "in use by process 111",
                  "is in use by process 111; leaving it alone"},
        ClaimCase{"HeldUnderAnotherSpellingOfThePath", ClaimCase::Other::kHoldsAnotherSpelling, 0, 0, false,
                  "in use by process 111", "is in use by process 111; leaving it alone"},
        // Its handles went with it, and the claim with them.
        ClaimCase{"HolderCrashed", ClaimCase::Other::kCrashed, 0, 0, true, "", ""},
        ClaimCase{"HolderClosedIt", ClaimCase::Other::kClosed, 0, 0, true, "", ""},
        ClaimCase{"ClaimCannotBeMade", ClaimCase::Other::kNone, ERROR_ACCESS_DENIED, 0, false,
                  "cannot claim it: Access denied (Windows error 5)",
                  "but cannot open it: cannot claim it: Access denied (Windows error 5)"},
        ClaimCase{"ClaimCannotBeRead", ClaimCase::Other::kNone, 0, ERROR_NOT_ENOUGH_MEMORY, false,
                  "cannot claim it: Not enough memory (Windows error 8)",
                  "but cannot open it: cannot claim it: Not enough memory (Windows error 8)"}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// The holder makes its claim a moment before it writes its id into it: an
// open in that moment is refused without a word, and the line, once, names
// the holder when it can.
TEST_F(WindowsBackendTest, TheInUseLineWaitsForTheHoldersId) {
  fake_->Add(Ours());
  // The other process holds the device, which leaves exactly one named section, whose stored id
  // the test then rewrites.
  OtherProcess other = OpenInAnotherProcess(*fake_, fake_, kOurPath);
  ASSERT_EQ(fake_->Sections().size(), 1u);
  const std::wstring section = fake_->Sections()[0];
  // Zeroes the holder's id in the section, as it is in the moment after the claim is made and
  // before the id is written.
  fake_->WriteSection(section, 0);
  Make()->Enumerate();

  std::string error;
  // A zero id gives a refusal without a process number and no diagnostic line. ListPresent shows
  // -1 for a device that is held but whose holder is not known.
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), &error));
  EXPECT_EQ(error, "cannot open " + Ascii(kOurPath) + ": in use by another program");
  EXPECT_THAT(diagnostics_.Lines(), IsEmpty());
  EXPECT_EQ(ListPresent(0x16D0, fake_).at(0).holder, -1);

  // The holder's id appears. The next two opens are refused and between them produce exactly one
  // line, which names process 111.
  fake_->WriteSection(section, static_cast<LONG>(kOtherPid));
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), &error));
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), &error));
  EXPECT_THAT(diagnostics_.Lines(), ElementsAre("korrin-test: HID device " + Ascii(kOurPath) +
                                                " (vendor 0x16D0, product 0x0FE0) is in use by process 111; "
                                                "leaving it alone"));
  EXPECT_EQ(ListPresent(0x16D0, fake_).at(0).holder, static_cast<long>(kOtherPid));
}

// The scan retries a held device on every tick: it is said once, and again
// only when it has gone and come back (perhaps held by someone else).
TEST_F(WindowsBackendTest, AHeldDeviceIsSaidOnceUntilItGoesAndComesBack) {
  // The scan is run three times with an open attempted after each, as a polling caller would do,
  // while another process holds the device.
  const int index = fake_->Add(Ours());
  OtherProcess other = OpenInAnotherProcess(*fake_, fake_, kOurPath);
  Make();
  for (int tick = 0; tick < 3; ++tick) {
    backend_->Enumerate();
    EXPECT_FALSE(backend_->Open(Ascii(kOurPath), nullptr));
  }
  EXPECT_EQ(diagnostics_.Lines().size(), 1u);

  // Unplugged, the interface drops out of the scan. After it is replugged, the held device is
  // expected to be named once more, and only once.
  fake_->Unplug(index);
  EXPECT_THAT(backend_->Enumerate(), IsEmpty());
  fake_->Replug(index);
  for (int tick = 0; tick < 3; ++tick) {
    backend_->Enumerate();
    EXPECT_FALSE(backend_->Open(Ascii(kOurPath), nullptr));
  }
  const std::string line = "korrin-test: HID device " + Ascii(kOurPath) +
                           " (vendor 0x16D0, product 0x0FE0) is in use by process 111; leaving it alone";
  EXPECT_THAT(diagnostics_.Lines(), ElementsAre(line, line));
}

// Every way the device's open can fail after the claim gives the claim back.
TEST_F(WindowsBackendTest, AnOpenThatFailsAfterTheClaimGivesItBack) {
  // Covers both ways the open can fail once the claim is made: the device refuses the open, or the
  // attributes cannot be read.
  for (const bool attributesFail : {false, true}) {
    SCOPED_TRACE(attributesFail ? "no attributes" : "refused");
    // A fake of its own on the stack, separate from the fixture's, so each round starts with no
    // sections and no handles.
    FakeWindowsCalls fake;
    // The aliasing constructor with an empty owner points at the stack fake but never deletes it.
    // The backend, declared later, is destroyed first, before the fake it points at.
    auto calls = std::shared_ptr<FakeWindowsCalls>(std::shared_ptr<FakeWindowsCalls>{}, &fake);
    FakeInterface ours = Ours();
    // In the attributes round the open itself succeeds, so the failure comes only from
    // HidD_GetAttributes.
    ours.openError = attributesFail ? 0 : ERROR_ACCESS_DENIED;
    ours.attributesFail = attributesFail;
    fake.Add(ours);
    WindowsBackendOptions options;
    options.calls = calls;
    options.diagnostics = [](const std::string&) {};
    auto backend = MakeWindowsBackend(std::move(options));
    EXPECT_FALSE(backend->Open(Ascii(kOurPath), nullptr));
    // The claim made before the failed open is expected to be fully withdrawn. This fake's misuse
    // is checked here, since TearDown only checks fake_.
    EXPECT_THAT(fake.Sections(), IsEmpty());
    EXPECT_EQ(fake.MappedViews(), 0u);
    EXPECT_EQ(fake.OpenHandles(), 0u);
    EXPECT_THAT(fake.Misuse(), IsEmpty());
  }
}

// --- write --------------------------------------------------------------------------

TEST_F(WindowsBackendTest, WriteSendsOneWholeReportWhateverCountWineReports) {
  FakeInterface ours = Ours();
  // Wine reports one byte fewer than was written. The test expects Write to succeed anyway and the
  // whole report to reach the device.
  ours.writeCount = kReportSize - 1;
  const int index = fake_->Add(ours);
  Make();
  auto iface = OpenOurs();
  const Buffer report = Pattern();
  EXPECT_TRUE(iface->Write(report));
  // One write request, carrying every byte of the pattern.
  const std::vector<std::vector<std::uint8_t>> written = fake_->Written(index);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(std::equal(report.begin(), report.end(), written[0].begin(), written[0].end()));
  // Pending and Unfinished both 0: no overlapped request is left outstanding once Write has
  // returned.
  EXPECT_EQ(fake_->Pending(), 0u);
  EXPECT_EQ(fake_->Unfinished(), 0u);
}

// One way a write can fail, and whether the backend is expected to wait out its bound and cancel
// before returning.
struct WriteFailure {
  const char* name;
  friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
  // How the fake treats the WriteFile request: never taken, refused outright, or taken.
  FakeInterface::Writes writes;
  bool unplugged;
  bool waitsTheBound;
};

class WindowsBackendWriteFailure : public WindowsBackendTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WindowsBackendWriteFailure, FailsAndLeavesNoRequestBehind) {
  const WriteFailure& c = GetParam();
  FakeInterface ours = Ours();
  ours.writes = c.writes;
  const int index = fake_->Add(ours);
  // The bound is given explicitly, so the single expected wait of 250 ms below matches it.
  Make(milliseconds{250});
  auto iface = OpenOurs();
  if (c.unplugged) fake_->Unplug(index);
  EXPECT_FALSE(iface->Write(Pattern()));
  // A request never taken is waited for exactly once, for the whole bound, then cancelled once.
  // Refused or gone devices fail without any wait.
  if (c.waitsTheBound) {
    EXPECT_THAT(fake_->WaitBounds(), ElementsAre(250u));
    EXPECT_EQ(fake_->CancelCalls(), 1);
  } else {
    EXPECT_THAT(fake_->WaitBounds(), IsEmpty());
  }
  // In every case the request is finished before Write returns, so nothing is left to complete
  // into the caller's memory later.
  EXPECT_EQ(fake_->Pending(), 0u);
  EXPECT_EQ(fake_->Unfinished(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBackendWriteFailure,
    ::testing::Values(WriteFailure{"NotTakenWithinTheBound", FakeInterface::Writes::kNeverTaken, false, true},
                      WriteFailure{"RefusedByTheDriver", FakeInterface::Writes::kFail, false, false},
                      WriteFailure{"DeviceGone", FakeInterface::Writes::kTaken, true, false}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

// --- read ---------------------------------------------------------------------------

TEST_F(WindowsBackendTest, ReadDeliversAQueuedShortReportWithTheRestZeroed) {
  FakeInterface ours = Ours();
  // A 64-byte report, shorter than kReportSize. The buffer is pre-filled with 0xEE to show that
  // the bytes past 64 are zeroed, not left as they were.
  ours.input.push_back(std::vector<std::uint8_t>(64, 0x5A));
  fake_->Add(ours);
  Make();
  auto iface = OpenOurs();
  Buffer into = Filled(0xEE);
  EXPECT_EQ(iface->Read(into, milliseconds{100}), ReadResult::kOk);
  EXPECT_TRUE(std::all_of(into.begin(), into.begin() + 64, [](std::uint8_t b) { return b == 0x5A; }));
  EXPECT_TRUE(std::all_of(into.begin() + 64, into.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(fake_->Unfinished(), 0u);
}

// A device whose input report is short after one that sent whole reports,
// or the same device's reports of both lengths: nothing of the earlier
// report shows behind the short one.
TEST_F(WindowsBackendTest, AShortReportAfterAWholeOneCarriesNothingOfIt) {
  FakeInterface ours = Ours();
  // A whole report of 0x77 is queued before a 64-byte one. The short report must not let the tail
  // of the earlier one show through.
  ours.input.push_back(std::vector<std::uint8_t>(kReportSize, 0x77));
  ours.input.push_back(std::vector<std::uint8_t>(64, 0x5A));
  fake_->Add(ours);
  Make();
  auto iface = OpenOurs();
  Buffer into = Filled(0xEE);
  ASSERT_EQ(iface->Read(into, milliseconds{100}), ReadResult::kOk);
  EXPECT_EQ(into, Filled(0x77));
  ASSERT_EQ(iface->Read(into, milliseconds{100}), ReadResult::kOk);
  EXPECT_TRUE(std::all_of(into.begin(), into.begin() + 64, [](std::uint8_t b) { return b == 0x5A; }));
  // The tail is 0 rather than 0x77, so the delivered report does not reuse bytes left over from
  // the previous read.
  EXPECT_TRUE(std::all_of(into.begin() + 64, into.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(WindowsBackendTest, AReadThatTimesOutIsCancelledAndFinishedBeforeItReturns) {
  const int index = fake_->Add(Ours());
  Make();
  auto iface = OpenOurs();
  Buffer into = Filled(0xEE);
  // Nothing is queued, so the read waits its full 40 ms and returns kTimeout.
  EXPECT_EQ(iface->Read(into, milliseconds{40}), ReadResult::kTimeout);
  EXPECT_THAT(fake_->WaitBounds(), ElementsAre(40u));
  // Exactly one cancel. Pending and Unfinished then show that the request was completed before
  // Read returned.
  EXPECT_EQ(fake_->CancelCalls(), 1);
  // Nothing of the request is left to write into memory, and nothing was
  // written into the caller's buffer.
  EXPECT_EQ(fake_->Pending(), 0u);
  EXPECT_EQ(fake_->Unfinished(), 0u);
  EXPECT_EQ(into, Filled(0xEE));

  // The next report goes to the next read, not to the abandoned one.
  fake_->Arrive(index, std::vector<std::uint8_t>(kReportSize, 0x33));
  EXPECT_EQ(iface->Read(into, milliseconds{0}), ReadResult::kOk);
  EXPECT_EQ(into, Filled(0x33));
}

TEST_F(WindowsBackendTest, AReportThatCompletesTheReadDuringItsCancelIsDelivered) {
  fake_->Add(Ours());
  Make();
  auto iface = OpenOurs();
  // The fake completes the pending read with this report at the moment it is cancelled. The read
  // counts as kOk even though its wait ran out.
  fake_->AnswerOnCancel(std::vector<std::uint8_t>(kReportSize, 0x44));
  Buffer into = Filled(0xEE);
  EXPECT_EQ(iface->Read(into, milliseconds{40}), ReadResult::kOk);
  EXPECT_EQ(into, Filled(0x44));
}

TEST_F(WindowsBackendTest, AReadTheDriverRefusesFailsAndLeavesTheBufferAlone) {
  FakeInterface ours = Ours();
  // ReadFile fails at once, so the read fails without waiting, and the 0xEE buffer shows that
  // nothing was copied into it.
  ours.readError = ERROR_GEN_FAILURE;
  fake_->Add(ours);
  Make();
  auto iface = OpenOurs();
  Buffer into = Filled(0xEE);
  EXPECT_EQ(iface->Read(into, milliseconds{40}), ReadResult::kFailed);
  EXPECT_EQ(into, Filled(0xEE));
  EXPECT_THAT(fake_->WaitBounds(), IsEmpty());
}

TEST_F(WindowsBackendTest, DiscardInputDropsTheQueuedReportsAndSparesLaterOnes) {
  FakeInterface ours = Ours();
  ours.input.push_back(std::vector<std::uint8_t>(kReportSize, 0x11));
  ours.input.push_back(std::vector<std::uint8_t>(kReportSize, 0x12));
  const int index = fake_->Add(ours);
  Make();
  auto iface = OpenOurs();
  // Both reports queued before the call are dropped. The following 40 ms read is expected to time
  // out.
  iface->DiscardInput();
  Buffer into = Filled(0xEE);
  EXPECT_EQ(iface->Read(into, milliseconds{40}), ReadResult::kTimeout);
  // A report arriving after the discard is delivered, so discarding clears only what was already
  // queued.
  fake_->Arrive(index, std::vector<std::uint8_t>(kReportSize, 0x13));
  EXPECT_EQ(iface->Read(into, milliseconds{0}), ReadResult::kOk);
  EXPECT_EQ(into, Filled(0x13));
  iface->Close();
  iface->DiscardInput();  // reaching the system with the closed handle would be misuse
}

// --- cancel -------------------------------------------------------------------------

struct Waiting {
  const char* name;
  friend void PrintTo(const Waiting& c, std::ostream* os) { *os << c.name; }
  // True runs a Read on the caller's thread, false runs a Write. Either one must be woken by
  // Cancel.
  bool read;
};

class WindowsBackendCancel : public WindowsBackendTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(WindowsBackendCancel, WakesTheWaitingCallAndSparesTheNextOne) {
  FakeInterface ours = Ours();
  // Writes are never taken, so the Write case stays inside its wait until something ends it.
  ours.writes = FakeInterface::Writes::kNeverTaken;
  const int index = fake_->Add(ours);
  // A 60 s write bound, so the waiting call can only end through the cancel within the test's
  // time.
  Make(milliseconds{60000});
  auto iface = OpenOurs();
  // From here on, waits in the fake block, so the caller thread stays inside its wait until it is
  // cancelled.
  fake_->SetBlockingWaits(true);

  // Starts true and is expected to be false, which also shows that the call ran and returned.
  bool succeeded = true;
  std::thread caller([&] {
    Buffer into{};
    succeeded = GetParam().read ? iface->Read(into, milliseconds{60000}) == ReadResult::kOk : iface->Write(Pattern());
  });
  // Cancel is sent only once the call is inside its wait. The call must fail, and no request may
  // remain.
  ASSERT_TRUE(fake_->WaitUntilWaiting());
  iface->Cancel();
  caller.join();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(fake_->Pending(), 0u);

  // The cancel does not carry over: a later read with a report ready is expected to succeed.
  fake_->Arrive(index, std::vector<std::uint8_t>(kReportSize, 0x21));
  Buffer into{};
  EXPECT_EQ(iface->Read(into, milliseconds{60000}), ReadResult::kOk);
  EXPECT_EQ(into, Filled(0x21));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsBackendCancel,
                         ::testing::Values(Waiting{"Read", true}, Waiting{"Write", false}),
                         [](const ::testing::TestParamInfo<Waiting>& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendTest, ACancelBetweenTheReadsStartAndItsRequestIsNotLost) {
  fake_->Add(Ours());
  Make();
  auto iface = OpenOurs();
  fake_->SetBlockingWaits(true);
  // The cancel finds nothing pending yet: the request goes out after it.
  fake_->OnReadFile([&] {
    fake_->OnReadFile(nullptr);
    // A cancel here finds no pending request. The read is still expected to fail right away
    // instead of waiting its 60 s.
    iface->Cancel();
  });
  Buffer into{};
  EXPECT_EQ(iface->Read(into, milliseconds{60000}), ReadResult::kFailed);
  EXPECT_EQ(fake_->Pending(), 0u);
}

// --- close --------------------------------------------------------------------------

TEST_F(WindowsBackendTest, AClosedInterfaceFailsEveryCallWithoutReachingTheSystem) {
  fake_->Add(Ours());
  Make();
  auto iface = OpenOurs();
  // After Close, Write and Read fail, Cancel and a second Close do nothing, and the buffer stays
  // at 0xEE.
  iface->Close();
  Buffer into = Filled(0xEE);
  EXPECT_FALSE(iface->Write(Pattern()));
  EXPECT_EQ(iface->Read(into, milliseconds{40}), ReadResult::kFailed);
  iface->Cancel();
  iface->Close();
  EXPECT_EQ(into, Filled(0xEE));
  EXPECT_EQ(fake_->OpenHandles(), 0u);
  // A call on the closed handle, or a second close, would be misuse.
}

TEST_F(WindowsBackendTest, AHandleOfTheHidSystemUsedAfterCloseFails) {
  fake_->Add(Ours());
  // HidSystem hands out handles over the backend. Its calls on a closed handle are expected to
  // fail the same way.
  HidSystem system(Make());
  const Handle handle = system.Open(Ascii(kOurPath));
  ASSERT_NE(handle, kInvalidHandle);
  EXPECT_TRUE(system.CloseHandle(handle));
  Buffer into{};
  EXPECT_FALSE(system.WriteReport(handle, Pattern()));
  EXPECT_EQ(system.ReadReport(handle, into, milliseconds{40}), ReadResult::kFailed);
  system.CancelIo(handle);
  // A second close of the same handle reports false.
  EXPECT_FALSE(system.CloseHandle(handle));
  EXPECT_EQ(fake_->OpenHandles(), 0u);
}

TEST_F(WindowsBackendTest, CloseWhileAReadWaitsEndsTheReadBeforeTheHandleGoes) {
  fake_->Add(Ours());
  Make();
  auto iface = OpenOurs();
  fake_->SetBlockingWaits(true);
  ReadResult result = ReadResult::kOk;
  // Reads with a 60 s bound on another thread, so Close can be called while the read is inside its
  // wait.
  std::thread reader([&] {
    Buffer into{};
    result = iface->Read(into, milliseconds{60000});
  });
  ASSERT_TRUE(fake_->WaitUntilWaiting());
  // Close from this thread ends the waiting read with kFailed before the device handle is closed,
  // so no handle is left open.
  iface->Close();
  reader.join();
  EXPECT_EQ(result, ReadResult::kFailed);
  EXPECT_EQ(fake_->OpenHandles(), 0u);
  // Closing with the read still inside a call, or with its request pending,
  // would be misuse.
}

// --- removal ------------------------------------------------------------------------

TEST_F(WindowsBackendTest, RemovalDuringAReadFailsTheReadAndIsReported) {
  const int index = fake_->Add(Ours());
  // A second interface is listed, so the removal must be matched to the path that was actually
  // removed.
  fake_->Add(Keyboard());
  Removals removals;
  Make()->SetRemovalCallback(removals.Callback());
  // Scanned before the removal, so the broadcast can be matched to a listed interface.
  backend_->Enumerate();
  auto iface = OpenOurs();
  fake_->SetBlockingWaits(true);
  ReadResult result = ReadResult::kOk;
  std::thread reader([&] {
    Buffer into{};
    result = iface->Read(into, milliseconds{60000});
  });
  ASSERT_TRUE(fake_->WaitUntilWaiting());

  // Unplugged before the broadcast, so the later open finds no such device.
  fake_->Unplug(index);
  // The broadcast spells the path in capitals. The callback is expected to receive the path
  // exactly as the scan listed it.
  Broadcast(DBT_DEVICEREMOVECOMPLETE, Upper(kOurPath));
  // The removal wakes the read that was waiting for 60 s, and it returns kFailed.
  reader.join();

  EXPECT_EQ(result, ReadResult::kFailed);
  EXPECT_THAT(removals.Paths(), ElementsAre(Ascii(kOurPath)));
  EXPECT_FALSE(iface->Write(Pattern()));
  std::string error;
  EXPECT_FALSE(backend_->Open(Ascii(kOurPath), &error));
  EXPECT_EQ(error, "cannot open " + Ascii(kOurPath) + ": no such device (it was removed)");
}

TEST_F(WindowsBackendTest, RegistersTheWindowForTheHidInterfaceClass) {
  // Setting a removal callback is what makes the backend register its window for device
  // notifications.
  Make()->SetRemovalCallback([](const std::string&) {});
  const FakeWindowsCalls::Registration registration = fake_->Registered();
  // A real window, registered to receive notifications by window handle and filtered to device
  // interfaces of the HID class.
  EXPECT_TRUE(IsWindow(registration.window));
  EXPECT_EQ(registration.flags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
  EXPECT_EQ(registration.filter.dbcc_size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
  EXPECT_EQ(registration.filter.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
  EXPECT_TRUE(IsEqualGUID(registration.filter.dbcc_classguid, kHidClass));
}

// One broadcast to the window, with the removal paths it is expected to produce; an empty list
// means nothing is reported.
struct BroadcastCase {
  const char* name;
  friend void PrintTo(const BroadcastCase& c, std::ostream* os) { *os << c.name; }
  WPARAM event;
  DWORD type;
  GUID interfaceClass;
  std::wstring path;
  bool terminatorInside;
  std::vector<std::string> reported;
};

class WindowsBackendBroadcast : public WindowsBackendTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(WindowsBackendBroadcast, OnlyTheRemovalOfAHidInterfaceIsReported) {
  const BroadcastCase& c = GetParam();
  fake_->Add(Ours());
  Removals removals;
  Make()->SetRemovalCallback(removals.Callback());
  // Scanned first, so that the path of Ours is known when the broadcast arrives.
  backend_->Enumerate();
  Broadcast(c.event, c.path, c.type, c.interfaceClass, c.terminatorInside);
  EXPECT_EQ(removals.Paths(), c.reported);
}

// The device-interface class of USB devices, not of HID ones.
constexpr GUID kUsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// An upper-case path that no scan listed. Its removal is still expected to be reported, in the
// spelling the broadcast used.
const std::wstring kUnknownPath =
    L"\\\\?\\HID#VID_1234&PID_5678#9&99&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Only a completed removal of a HID-class device interface whose name ends inside the record is
// reported. Arrivals, pending removals, volumes, other classes and overlong names are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBackendBroadcast,
    ::testing::Values(
        BroadcastCase{"RemovalInAnotherLetterCase", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kHidClass,
                      Upper(kOurPath), true, {Ascii(kOurPath)}},
        BroadcastCase{"RemovalOfAnInterfaceNeverSeen", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kHidClass,
                      kUnknownPath, true, {Ascii(kUnknownPath)}},
        BroadcastCase{"Arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kHidClass, kOurPath, true, {}},
        BroadcastCase{"RemovalPending", DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, kHidClass, kOurPath,
                      true, {}},
        BroadcastCase{"AVolume", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, kHidClass, kOurPath, true, {}},
        BroadcastCase{"AnotherInterfaceClass", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kUsbDeviceClass,
                      kOurPath, true, {}},
        BroadcastCase{"ANameThatRunsPastTheRecord", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kHidClass,
                      kOurPath, false, {}}),
    [](const ::testing::TestParamInfo<BroadcastCase>& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendTest, NoRemovalIsReportedAfterTheCallbackIsClearedAndTheEndWithdrawsTheRegistration) {
  Removals removals;
  Make()->SetRemovalCallback(removals.Callback());
  // Reported while the callback is set. After SetRemovalCallback(nullptr), the second broadcast is
  // expected to be ignored.
  Broadcast(DBT_DEVICEREMOVECOMPLETE, kOurPath);
  backend_->SetRemovalCallback(nullptr);
  Broadcast(DBT_DEVICEREMOVECOMPLETE, kOurPath);
  EXPECT_THAT(removals.Paths(), ElementsAre(Ascii(kOurPath)));

  // Saved before the reset, since ending the backend is expected to unregister once and to destroy
  // this window.
  const HWND window = fake_->Registered().window;
  backend_.reset();
  EXPECT_EQ(fake_->Registered().unregistered, 1);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowsBackendTest, ABackendEndedFromItsOwnRemovalCallbackFinishesCleanly) {
  // The callback runs on the watcher's thread, so the backend pointer and the call count are
  // guarded by a mutex.
  struct Owner {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
    int calls = 0;
  };
  Owner owner;
  owner.backend = Make();
  // The fixture's copy is dropped, leaving owner.backend as the only reference, so releasing it
  // inside the callback ends the backend.
  backend_.reset();
  owner.backend->SetRemovalCallback([&owner](const std::string&) {
    std::shared_ptr<Backend> last;
    {
      std::lock_guard lock(owner.mutex);
      ++owner.calls;
      // Moved out under the lock but released outside it, so the backend is not ended while this
      // mutex is held.
      last = std::move(owner.backend);
    }
    last.reset();  // the backend ends on its watcher's thread
  });
  // The broadcast returns once the window has handled it, so the count and the emptied pointer can
  // be checked right away.
  Broadcast(DBT_DEVICEREMOVECOMPLETE, kOurPath);
  {
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_FALSE(owner.backend);
  }
  // Once the callback has returned, the watcher's thread withdraws the
  // registration and ends.
  EXPECT_TRUE(fake_->WaitUntilUnregistered());
  // The registration is withdrawn exactly once, even though the backend ended on its own watcher
  // thread.
  EXPECT_EQ(fake_->Registered().unregistered, 1);
}

TEST_F(WindowsBackendTest, RemovalNotificationsThatCannotBeSetUpAreReportedOnce) {
  // RegisterDeviceNotificationW fails. The callback is then set, cleared and set again, and
  // exactly one line is expected for all of it.
  fake_->FailRegistration(ERROR_ACCESS_DENIED);
  Removals removals;
  Make()->SetRemovalCallback(removals.Callback());
  backend_->SetRemovalCallback(nullptr);
  backend_->SetRemovalCallback(removals.Callback());
  EXPECT_THAT(diagnostics_.Lines(),
              ElementsAre(StartsWith("korrin-test: removal of HID devices will not be noticed: "
                                     "RegisterDeviceNotificationW failed: ")));
}

// --- physical port ----------------------------------------------------------------

const std::wstring kPort21 = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)";
// Differs from kPort21 only in the last hub port, so the tests can tell neighbouring ports apart.
const std::wstring kPort22 = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(2)";

struct PortCase {
  const char* name;
  friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
  // One entry per ancestor, starting from the parent of the interface's device and going upward.
  // Each entry lists that device's location paths, and an empty entry means it has none.
  std::vector<std::vector<std::wstring>> ancestors;
  // The port expected from the first location of the nearest ancestor that has one, with any
  // trailing USBMI part removed. Empty means no port.
  std::string port;
};

class WindowsBackendPort : public WindowsBackendTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(WindowsBackendPort, IsTheNearestLocationAboveTheInterfaceWithoutItsInterfacePart) {
  const PortCase& c = GetParam();
  FakeInterface ours = Ours();
  ours.ancestors = c.ancestors;
  fake_->Add(ours);

  // ListPresent and PhysicalPort are expected to give the same port, the latter even for the path
  // spelled in capitals.
  const std::vector<PresentInterface> present = ListPresent(0x16D0, fake_);
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].port, c.port);
  EXPECT_EQ(PhysicalPort(Ascii(Upper(kOurPath)), fake_), c.port) << "the path in another letter case";
  // The climb starts above the interface's own device and ends at the
  // first location: nothing above it is asked for.
  if (!c.port.empty()) {
    EXPECT_LE(fake_->TreeCalls().back() % 100, c.ancestors.size());
  }
}

// In UsbDevice the ancestor gives two locations, and the port is taken from the first one listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsBackendPort,
    ::testing::Values(
        // A device with one interface: the HID device's parent is the USB
        // device, which gives its paths through the hub ports.
        PortCase{"UsbDevice", {{kPort21, L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)"}}, Ascii(kPort21)},
        // A composite device: the USB interface sits between, and its part goes.
        PortCase{"InterfaceOfACompositeDevice", {{kPort21 + L"#USBMI(0)"}, {kPort21}}, Ascii(kPort21)},
        PortCase{"TwoDigitInterface", {{kPort22 + L"#USBMI(12)"}}, Ascii(kPort22)},
        // A device between without a location is passed over.
        PortCase{"AboveADeviceWithoutLocation", {{}, {}, {kPort22}}, Ascii(kPort22)},
        // Only the interface's part at the end goes; nothing else is read as one.
        PortCase{"NoInterfaceNumber", {{kPort21 + L"#USBMI()"}}, Ascii(kPort21) + "#USBMI()"},
        PortCase{"InterfacePartNotLast", {{L"PCIROOT(0)#USBMI(1)#USB(3)"}}, "PCIROOT(0)#USBMI(1)#USB(3)"},
        // Wine 8: no parent at all.
        PortCase{"NoParent", {}, ""},
        PortCase{"NoLocationAnywhere", {{}, {}}, ""},
        // The climb is bounded: a location further up than a USB device can
        // be is no port.
        PortCase{"BeyondTheDeepestAncestor", {{}, {}, {}, {}, {}, {}, {}, {}, {kPort21}}, ""}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendTest, APortIsTheSameForEveryDeviceOnItAndDiffersBetweenPorts) {
  FakeInterface first = Ours();
  // Composite on kPort21. The second interface, with the same vendor and product, is on kPort22.
  first.ancestors = {{kPort21 + L"#USBMI(0)"}, {kPort21}};
  const int firstIndex = fake_->Add(first);
  FakeInterface elsewhere = Ours();
  elsewhere.path = L"\\\\?\\hid#vid_16d0&pid_0fe0&mi_00#7&99aa00bb&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  elsewhere.ancestors = {{kPort22 + L"#USBMI(0)"}, {kPort22}};
  fake_->Add(elsewhere);

  WindowsBackendOptions options;
  options.calls = fake_;
  options.diagnostics = [](const std::string&) {};
  // A backend bound to kPort21: its scan is expected to list only interfaces whose port is
  // kPort21.
  options.port = Ascii(kPort21);
  auto bound = MakeWindowsBackend(options);
  const auto paths = [&] {
    std::vector<std::string> listed;
    // A record without a path would show as "(none)", so an unexpected pathless record still
    // appears in the match.
    for (const InterfaceRecord& record : bound->Enumerate()) listed.push_back(record.path.value_or("(none)"));
    return listed;
  };
  EXPECT_THAT(paths(), ElementsAre(Ascii(kOurPath)));

  // Another device, another product and serial, plugged into the same port.
  fake_->Unplug(firstIndex);
  EXPECT_THAT(paths(), IsEmpty());
  // A different product plugged directly into kPort21, with no interface part. The same binding
  // lists it, since only the port is matched.
  FakeInterface next;
  next.path = L"\\\\?\\hid#vid_16d0&pid_0fe1#8&1c2d3e4f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  next.attributes = {0x16D0, 0x0FE1, 0x0200};
  next.ancestors = {{kPort21}};
  fake_->Add(next);
  EXPECT_THAT(paths(), ElementsAre(Ascii(next.path)));

  // ListPresent is not bound, so it lists both present interfaces of vendor 0x16D0, in the order
  // SetupAPI gives them.
  const std::vector<PresentInterface> present = ListPresent(0x16D0, fake_);
  ASSERT_EQ(present.size(), 2u);
  EXPECT_EQ(present[0].port, Ascii(kPort22));
  EXPECT_EQ(present[1].port, Ascii(kPort21));
  EXPECT_EQ(fake_->OpenHandles(), 0u);
}

TEST_F(WindowsBackendTest, AnUnboundScanAsksNothingOfTheDeviceTree) {
  FakeInterface ours = Ours();
  ours.ancestors = {{kPort21}};
  fake_->Add(ours);
  ASSERT_EQ(Make()->Enumerate().size(), 1u);
  // Without a bound port, the scan reads no parents and no locations from the device tree.
  EXPECT_THAT(fake_->TreeCalls(), IsEmpty());
}

TEST_F(WindowsBackendTest, ListPresentNamesTheVendorsInterfacesAndWhetherAnotherProgramHoldsThem) {
  FakeInterface free = Ours();
  free.ancestors = {{kPort21}};
  fake_->Add(free);
  // Another vendor's interface is left out, as is the one whose attributes fail, so three entries
  // are expected.
  fake_->Add(Keyboard());
  FakeInterface held = Ours();
  held.path = L"\\\\?\\hid#vid_16d0&pid_0fe0#8&0a0b0c0d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // A sharing violation is read as being held by another program, which ListPresent shows as
  // holder -1.
  held.openError = ERROR_SHARING_VIOLATION;
  held.ancestors = {{kPort22}};
  fake_->Add(held);
  // Refused for another reason than sharing: that is no hold.
  FakeInterface refused = Ours();
  refused.path = L"\\\\?\\hid#vid_16d0&pid_0fe0#8&0e0f1011&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  refused.openError = ERROR_ACCESS_DENIED;
  fake_->Add(refused);
  FakeInterface unidentified = Ours();
  unidentified.path = L"\\\\?\\hid#vid_16d0&pid_0fe0#8&12131415&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  unidentified.attributesFail = true;
  fake_->Add(unidentified);

  const std::vector<PresentInterface> present = ListPresent(0x16D0, fake_);
  ASSERT_EQ(present.size(), 3u);
  EXPECT_EQ(present[0].node, Ascii(kOurPath));
  EXPECT_EQ(present[0].port, Ascii(kPort21));
  EXPECT_EQ(present[0].attributes.productId, 0x0FE0);
  EXPECT_EQ(present[0].attributes.versionNumber, 0x0102);
  // 0 means no holder. The refused interface below also has 0, because a refusal for access is not
  // taken as a hold.
  EXPECT_EQ(present[0].holder, 0);
  EXPECT_EQ(present[1].node, Ascii(held.path));
  EXPECT_EQ(present[1].holder, -1);
  EXPECT_EQ(present[2].node, Ascii(refused.path));
  EXPECT_EQ(present[2].port, "");
  EXPECT_EQ(present[2].holder, 0);
  // The look at the holder opens for reading and writing, as another
  // programmer would, and closes again.
  int probes = 0;
  for (const FakeWindowsCalls::Opened& open : fake_->Opens()) {
    if (open.access == 0) continue;
    ++probes;
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  }
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(fake_->OpenHandles(), 0u);
  // A path no interface has is expected to give an empty port.
  EXPECT_EQ(PhysicalPort("\\\\?\\hid#vid_16d0&pid_9999#0#{4d1e55b2-f16f-11cf-88cb-001111000030}", fake_), "")
      << "an interface that is not present has no port";
}

// --- Wine's own SetupAPI ------------------------------------------------------------

TEST(WindowsBackendOnWine, FindsNoDeviceOfOurVendorAmongWinesOwnInterfaces) {
  std::vector<std::string> lines;
  // No calls are given, so this backend talks to Wine's real SetupAPI, HID and device-notification
  // calls.
  WindowsBackendOptions options;
  options.noticeVendor = 0x16D0;
  options.diagnostics = [&](const std::string& line) { lines.push_back(line); };
  auto backend = MakeWindowsBackend(options);
  // Makes the backend register its real window for removals. Success is shown by the absence of
  // any diagnostic line at the end.
  backend->SetRemovalCallback([](const std::string&) {});

  const std::vector<InterfaceRecord> records = backend->Enumerate();
  ::testing::Test::RecordProperty("interfaces", static_cast<int>(records.size()));
  for (const InterfaceRecord& record : records) {
    ASSERT_TRUE(record.path);
    EXPECT_THAT(*record.path, StartsWith("\\\\?\\"));
    if (record.attributes) {
      EXPECT_NE(record.attributes->vendorId, 0x16D0) << *record.path;
    }
  }

  std::string error;
  // A path of the watched vendor that no interface has. Opening it is expected to fail as a
  // removed device and, since no scan saw it, without a notice.
  const std::string absent = "\\\\?\\hid#vid_16d0&pid_0fe0#0&0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  EXPECT_FALSE(backend->Open(absent, &error));
  EXPECT_EQ(error, "cannot open " + absent + ": no such device (it was removed)");
  // Registering for removals worked; the absent device, whose vendor no scan
  // saw, is not noticed.
  EXPECT_THAT(lines, IsEmpty());
}


// What Wine 8 gives for the port, measured: its device tree has no parents
// and no locations, so no interface of its own has a port. A later Wine that
// gives them fails this, and the README's account of Wine needs a look.
TEST(WindowsBackendOnWine, WinesOwnInterfacesHaveNoPort) {
  std::vector<std::string> paths;
  // Default options, so the real system calls are used. Only records with a path are collected for
  // the port check.
  for (const InterfaceRecord& record : MakeWindowsBackend({})->Enumerate())
    if (record.path) paths.push_back(*record.path);
  if (paths.empty()) GTEST_SKIP() << "Wine listed no HID interface of its own";
  for (const std::string& path : paths) EXPECT_EQ(PhysicalPort(path), "") << path;
}

// Windows' own calls, with word of every wait for a request, so that a test
// knows when a read is waiting on Wine's real HID stack.
class WaitWatchingCalls final : public WindowsCalls {
 public:
  // Waits up to 10 s for some thread to be inside WaitForSingleObject. It returns false if none
  // gets there in that time.
  bool WaitUntilWaiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return waiting_ > 0; });
  }

  // The count goes up before the real wait begins and down after it returns, so a waiter woken by
  // the count is already on its way into the wait.
  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
    {
      std::lock_guard lock(mutex_);
      ++waiting_;
      changed_.notify_all();
    }
    const DWORD waited = real_->WaitForSingleObject(object, milliseconds);
    std::lock_guard lock(mutex_);
    --waiting_;
    return waited;
  }

  // These overrides pass each call straight to the real system calls. Only waits are watched.
  void HidD_GetHidGuid(GUID* guid) override { real_->HidD_GetHidGuid(guid); }
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) override {
    return real_->SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
  }
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                   PSP_DEVICE_INTERFACE_DATA data) override {
    return real_->SetupDiEnumDeviceInterfaces(set, device, interfaceClass, index, data);
  }
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                        PDWORD requiredSize, PSP_DEVINFO_DATA device) override {
    return real_->SetupDiGetDeviceInterfaceDetailW(set, data, detail, detailSize, requiredSize, device);
  }
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override { return real_->SetupDiDestroyDeviceInfoList(set); }
  BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) override {
    return real_->HidD_GetAttributes(device, attributes);
  }
  BOOLEAN HidD_FlushQueue(HANDLE device) override { return real_->HidD_FlushQueue(device); }
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override {
    return real_->CreateFileW(path, access, share, security, disposition, flags, templateFile);
  }
  BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
    return real_->WriteFile(file, buffer, size, written, overlapped);
  }
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override {
    return real_->ReadFile(file, buffer, size, read, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) override {
    return real_->GetOverlappedResult(file, overlapped, transferred, wait);
  }
  BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) override { return real_->CancelIoEx(file, overlapped); }
  BOOL CloseHandle(HANDLE handle) override { return real_->CloseHandle(handle); }
  CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST child, ULONG flags) override {
    return real_->CM_Get_Parent(parent, child, flags);
  }
  CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                              ULONG flags) override {
    return real_->CM_Get_DevNode_Registry_PropertyW(node, property, type, buffer, length, flags);
  }
  HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override {
    return real_->RegisterDeviceNotificationW(recipient, filter, flags);
  }
  BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) override {
    return real_->UnregisterDeviceNotification(notification);
  }
  HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                            LPCWSTR name) override {
    return real_->CreateFileMappingW(file, security, protect, sizeHigh, sizeLow, name);
  }
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) override {
    return real_->OpenFileMappingW(access, inherit, name);
  }
  LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) override {
    return real_->MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
  }
  BOOL UnmapViewOfFile(LPCVOID base) override { return real_->UnmapViewOfFile(base); }
  DWORD GetCurrentProcessId() override { return real_->GetCurrentProcessId(); }

 private:
  // The system's own calls, to which every override delegates.
  const std::shared_ptr<WindowsCalls> real_ = SystemCalls();
  std::mutex mutex_;
  std::condition_variable changed_;
  // How many calls are inside WaitForSingleObject right now. It is guarded by mutex_ and signalled
  // through changed_.
  int waiting_ = 0;
};

// Wine 8 has a virtual keyboard and mouse of its own (vendor 0x845E) that
// open for reading and writing and never report anything without a display
// that sends input: requests on them stay pending, as on a quiet device.
// This checks the fake's model of pending, cancelled and closed requests
// against the real thing.
TEST(WindowsBackendOnWine, AReadOnWinesOwnInterfaceTimesOutAndIsWokenByCancelAndClose) {
  auto calls = std::make_shared<WaitWatchingCalls>();
  WindowsBackendOptions options;
  options.calls = calls;
  options.diagnostics = [](const std::string&) {};
  auto backend = MakeWindowsBackend(options);
  // Wine's bus driver runs in a service process of its own, and while that
  // process (re)starts, its interfaces may be missing or refuse opens for a
  // moment (seen once, in a run that had just made the prefix): looked for
  // again, bounded.
  std::shared_ptr<OpenInterface> iface;
  std::string tried;
  // Interfaces are listed and tried every 200 ms for up to 90 s, and the first that opens for
  // reading and writing is kept.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!iface && std::chrono::steady_clock::now() < giveUp) {
    // Cleared each round, so a failure reports the errors of the last round only, and its being
    // empty means that round listed no path.
    tried.clear();
    for (const InterfaceRecord& record : backend->Enumerate()) {
      if (!record.path) continue;
      std::string error;
      if ((iface = backend->Open(*record.path, &error))) break;
      tried += "\n  " + *record.path + ": " + error;
    }
    if (!iface) std::this_thread::sleep_for(milliseconds{200});
  }
  // Wine's bus has been seen to list nothing at all for a whole run of the
  // suite on a prefix made under load: there is then nothing real to check
  // the model against, which says nothing of ours. Said, not passed.
  if (!iface && tried.empty()) GTEST_SKIP() << "Wine listed no HID interface of its own within 90 s";
  ASSERT_TRUE(iface) << "none of Wine's own HID interfaces opens within 90 s; last tried:" << tried;

  Buffer into = Filled(0xEE);
  // A 0 ms read on a quiet device times out without touching the buffer.
  EXPECT_EQ(iface->Read(into, milliseconds{0}), ReadResult::kTimeout);
  EXPECT_EQ(into, Filled(0xEE));

  // Cancel goes first, because the interface stays usable after a cancel but not after Close. Each
  // round must wake a read that waits for up to 60 s.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "cancel");
    ReadResult result = ReadResult::kOk;
    std::thread reader([&] { result = iface->Read(into, milliseconds{60000}); });
    ASSERT_TRUE(calls->WaitUntilWaiting());
    if (close) {
      iface->Close();
    } else {
      iface->Cancel();
    }
    reader.join();
    EXPECT_EQ(result, ReadResult::kFailed);
    EXPECT_EQ(into, Filled(0xEE));
  }
  // After Close, reads fail at once.
  EXPECT_EQ(iface->Read(into, milliseconds{0}), ReadResult::kFailed);
}

// A process of ours that holds a device: korrin_hid_hold_device, started
// from beside this program with pipes for its standard input and output.
class HoldingProcess {
 public:
  // Ends the child and closes every handle, even when the test stops early.
  ~HoldingProcess() { End(); }

  // Its line, "PID PATH" or "none"; nullopt when it wrote none within the
  // bound. On a busy machine Wine now and then never gets a new process
  // going, so one that wrote nothing is started once more.
  std::optional<std::string> Start(std::chrono::seconds bound) {
    // At most two launches. A child that wrote no whole line within the bound is killed, and a
    // fresh one is started.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!Launch()) return std::nullopt;
      std::unique_lock lock(mutex_);
      // Succeeds only when the reader finished with a whole line. A pipe that closed mid-line, or
      // an expired bound, leads to the next attempt.
      if (lineRead_.wait_for(lock, bound, [&] { return done_; }) && line_) return line_;
      lock.unlock();
      End();
    }
    return std::nullopt;
  }

  // The child's process id, as CreateProcessW returned it. It is 0 before a launch or after End.
  DWORD Id() const { return information_.dwProcessId; }

  // Ends it as a crash would, and waits until it has ended.
  bool Crash() {
    // Exit code 3 and a wait of up to 10 s for the process to end, so its handles, and with them
    // its claim, can be gone when the test goes on.
    if (!information_.hProcess) return false;
    TerminateProcess(information_.hProcess, 3);
    return WaitForSingleObject(information_.hProcess, 10000) == WAIT_OBJECT_0;
  }

 private:
  // Starts korrin_hid_hold_device.exe from the directory of this program, with pipes for its
  // standard input and output, and a thread that reads its first line.
  bool Launch() {
    wchar_t self[MAX_PATH];
    // The full path of this test's own executable. Everything after its last slash is replaced by
    // the holder's file name.
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, length);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"korrin_hid_hold_device.exe";
    // The pipe handles are created inheritable, so the child can receive its ends as its standard
    // handles.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    // The child reads from childInput, and this process keeps the write end, input_, which it
    // never writes to.
    if (!CreatePipe(&childInput, &input_, &inheritable, 0)) return false;
    // This process reads from output_, and the child writes its line, and its errors, to
    // childOutput.
    if (!CreatePipe(&output_, &childOutput, &inheritable, 0)) return false;
    // Our own ends are kept out of the child. The child's input would otherwise stay open through
    // its own copy, and our reader would not see the pipe close when the child ends.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    // CreateProcessW may write into the command-line buffer, so it is given a modifiable copy with
    // the program path in quotes.
    std::wstring commandLine = L"\"" + program + L"\"";
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &information_);
    // Only the child keeps its ends, so that its end closes the pipe.
    ::CloseHandle(childInput);
    ::CloseHandle(childOutput);
    // information_ is zeroed, so Crash and End find no process to act on.
    if (!started) {
      information_ = {};
      return false;
    }
    {
      // Reset before the reader starts, so a line from an earlier attempt is never taken for this
      // one.
      std::lock_guard lock(mutex_);
      done_ = false;
      line_.reset();
    }
    // Reads one byte at a time until a newline and drops carriage returns. ReadFile fails once the
    // child's end of the pipe has closed.
    reader_ = std::thread([this] {
      std::string text;
      char byte;
      DWORD count = 0;
      while (ReadFile(output_, &byte, 1, &count, nullptr) && count == 1 && byte != '\n') {
        if (byte != '\r') text.push_back(byte);
      }
      std::lock_guard lock(mutex_);
      // line_ is set only for a line that ended in a newline. Text cut off by the child's end is
      // dropped, though done_ is still set.
      if (count == 1 && byte == '\n') line_ = text;
      done_ = true;
      lineRead_.notify_all();
    });
    return true;
  }

  // Kills the child if there is one, waits for it, joins the reader, which ends when the pipe
  // closes, and closes and nulls every handle.
  void End() {
    if (information_.hProcess) {
      TerminateProcess(information_.hProcess, 3);
      WaitForSingleObject(information_.hProcess, 10000);
    }
    if (reader_.joinable()) reader_.join();
    // Each handle is closed at most once and then set to null, so a second End from the destructor
    // closes nothing twice.
    for (HANDLE* handle : {&information_.hProcess, &information_.hThread, &input_, &output_}) {
      if (*handle) ::CloseHandle(*handle);
      *handle = nullptr;
    }
    information_ = {};
  }

  PROCESS_INFORMATION information_{};
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable lineRead_;
  // Set by the reader thread when it stops, with or without a line, and read under mutex_.
  bool done_ = false;
  std::optional<std::string> line_;
};

// Four hex digits with leading zeros: 0x16D0 gives "0x16D0" and 0x45 gives "0x0045". Seven
// characters plus the terminator fill the 8-byte buffer.
std::string Hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%.4X", static_cast<unsigned>(value));
  return text;
}

// Two real processes on Wine's own HID interfaces: Wine keeps named objects
// in its server, one per prefix, so the section one process makes is the
// one the other finds.
TEST(WindowsBackendOnWine, ASecondProcessLeavesTheFirstsDeviceAloneAndNamesItUntilItEnds) {
  HoldingProcess holder;
  // Longer than the child's own 40 s search, so a child that finds nothing still gets to write
  // "none" within the bound.
  const std::optional<std::string> line = holder.Start(std::chrono::seconds(50));
  ASSERT_TRUE(line) << "the holding process wrote nothing, twice started";
  if (*line == "none") GTEST_SKIP() << "none of Wine's own HID interfaces opened within 40 s";
  // The line is "PID PATH". The pid must be the child's own, which shows the line came from the
  // process just started.
  const std::size_t space = line->find(' ');
  ASSERT_NE(space, std::string::npos) << *line;
  const std::string pid = line->substr(0, space);
  const std::string path = line->substr(space + 1);
  ASSERT_EQ(pid, std::to_string(holder.Id()));
  ::testing::Test::RecordProperty("holder", *line);

  std::vector<std::string> lines;
  WindowsBackendOptions options;
  options.programName = "korrin-test";
  options.diagnostics = [&](const std::string& text) { lines.push_back(text); };
  auto backend = MakeWindowsBackend(options);
  std::optional<Attributes> attributes;
  // The attributes of the held interface, taken from this process's scan, are what the diagnostic
  // line is expected to name.
  for (const InterfaceRecord& record : backend->Enumerate())
    if (record.path == path) attributes = record.attributes;
  ASSERT_TRUE(attributes) << path << " is not listed";

  std::string error;
  EXPECT_FALSE(backend->Open(path, &error));
  EXPECT_EQ(error, "cannot open " + path + ": in use by process " + pid);
  EXPECT_FALSE(backend->Open(path, nullptr));
  EXPECT_THAT(lines, ElementsAre("korrin-test: HID device " + path + " (vendor " + Hex(attributes->vendorId) +
                                 ", product " + Hex(attributes->productId) + ") is in use by process " + pid +
                                 "; leaving it alone"));
  // The holder ListPresent shows for the path: 0 when it is not listed or not held.
  auto holderListed = [&]() -> long {
    for (const PresentInterface& entry : ListPresent(attributes->vendorId))
      if (entry.node == path) return entry.holder;
    return 0;
  };
  EXPECT_EQ(holderListed(), std::stol(pid));

  // Its handles go with it, and its claim with them. Wine ends a process's
  // handles in its server as the process ends; looked for again, bounded,
  // in case another test's open of the same interface is under way.
  ASSERT_TRUE(holder.Crash());
  std::shared_ptr<OpenInterface> iface;
  int opens = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Retried every 20 ms for up to 10 s. The number of refused opens is recorded, and the open must
  // finally succeed.
  while (!(iface = backend->Open(path, &error)) && std::chrono::steady_clock::now() < giveUp) {
    ++opens;
    std::this_thread::sleep_for(milliseconds{20});
  }
  ::testing::Test::RecordProperty("refused_opens_after_the_crash", opens);
  ASSERT_TRUE(iface) << error;
  // Now that our backend holds the device, the claim is expected to name this process, and Close
  // is expected to clear it again.
  EXPECT_EQ(holderListed(), static_cast<long>(GetCurrentProcessId()));
  iface->Close();
  EXPECT_EQ(holderListed(), 0);
}

}  // namespace
}  // namespace korrin::hid
