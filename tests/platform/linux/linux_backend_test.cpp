// The Linux backend's behaviour that needs no HID device: why an open fails,
// the once-per-path notice, and the removal monitor's start and stop. What
// needs a real hidraw node (reports, cancel, removal) is tested against the
// kernel in tests/e2e.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/as_nobody.h"
#include "../../support/scratch_dir.h"
#include "platform/hid/linux_backend.h"
#include "ui/device_notice.h"

namespace korrin::hid {
namespace {

using ::testing::HasSubstr;

// A scratch folder that the unprivileged user of the permission case can
// reach.
class TempDir {
 public:
  TempDir() {
    using std::filesystem::perms;
    std::filesystem::permissions(scratch_.root(), perms::owner_all | perms::group_read | perms::group_exec |
                                                      perms::others_read | perms::others_exec);
  }
  std::string path() const { return scratch_.root().string(); }

 private:
  korrin::testing::ScratchDir scratch_{"korrin-linux-backend"};
};

struct Diagnostics {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// What the front end passes in for these tests: names that no default could
// produce, so a text that shows them came from the options.
LinuxBackendOptions TestOptions() {
  LinuxBackendOptions options;
  options.programName = "notice-test";
  options.permissionAdvice = "ask the lab for access";
  return options;
}

struct OpenOutcome {
  std::string error;               // the open's error text, or "opened"
  std::vector<std::string> lines;  // what the backend wrote to its sink
};

// Opens `path` once, with a backend made from `options`, as a user who may
// not open root's 0600 files. As root that means a child process that drops
// to nobody and sends back the error and the lines, one per line.
OpenOutcome OpenAsUnprivileged(const std::string& path, LinuxBackendOptions options) {
  std::vector<std::string> lines;
  options.diagnostics = [&lines](const std::string& line) { lines.push_back(line); };
  if (geteuid() != 0) {
    std::string error;
    auto iface = MakeLinuxBackend(std::move(options))->Open(path, &error);
    return {iface ? "opened" : error, lines};
  }
  const std::string text = korrin::testing::RunAsNobody([&] {
    std::string error;
    auto iface = MakeLinuxBackend(std::move(options))->Open(path, &error);
    std::string report = (iface ? "opened" : error) + "\n";
    for (const auto& line : lines) report += line + "\n";
    return report;
  });
  OpenOutcome outcome;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (start == 0)
      outcome.error = text.substr(0, end);
    else
      outcome.lines.push_back(text.substr(start, end - start));
  }
  if (start == 0) outcome.error = text;  // the child died before its newline
  return outcome;
}

struct OpenFailureCase {
  const char* name;
  // Makes the thing to open under `dir` and returns its path.
  std::string (*make)(const std::string& dir);
  bool unprivileged;
  const char* reason;
};

std::string Missing(const std::string& dir) { return dir + "/hidraw7"; }
std::string Directory(const std::string& dir) { return dir; }
std::string RegularFile(const std::string& dir) {
  std::string path = dir + "/plain";
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0666));
  return path;
}
std::string RootOnlyFile(const std::string& dir) {
  std::string path = dir + "/hidraw0";
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  if (geteuid() != 0) chmod(path.c_str(), 0);
  return path;
}

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, SaysWhyAndNamesThePath) {
  TempDir dir;
  const auto& c = GetParam();
  std::string path = c.make(dir.path());
  std::string error;
  if (c.unprivileged) {
    error = OpenAsUnprivileged(path, TestOptions()).error;
  } else {
    LinuxBackendOptions options = TestOptions();
    options.diagnostics = [](const std::string&) {};
    auto iface = MakeLinuxBackend(options)->Open(path, &error);
    EXPECT_EQ(iface, nullptr);
  }
  EXPECT_THAT(error, HasSubstr("cannot open " + path + ": "));
  EXPECT_THAT(error, HasSubstr(c.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(OpenFailureCase{"missing_node", Missing, false, "no such device"},
                      OpenFailureCase{"directory", Directory, false, "not a HID device"},
                      OpenFailureCase{"not_hidraw", RegularFile, false, "not a HID device"},
                      OpenFailureCase{"no_permission", RootOnlyFile, true,
                                      "permission denied: ask the lab for access"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenFailureNotice, IsWrittenOncePerPath) {
  TempDir dir;
  Diagnostics diagnostics;
  LinuxBackendOptions options;
  options.noticeVendor = std::nullopt;
  options.diagnostics = diagnostics.Sink();
  auto backend = MakeLinuxBackend(options);
  const std::string a = dir.path() + "/hidraw1", b = dir.path() + "/hidraw2";
  for (const auto& path : {a, a, b, a, b}) EXPECT_EQ(backend->Open(path, nullptr), nullptr) << path;

  auto lines = diagnostics.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("found HID device " + a + " but cannot open it: no such device"));
  EXPECT_THAT(lines[1], HasSubstr("found HID device " + b + " but cannot open it"));
}

TEST(OpenFailureNotice, IsNotWrittenForANodeWhoseDeviceWentAfterTheList) {
  // The scan listed it as ours; by the open the kernel has no such hidraw
  // device any more: an unplug, which the removal reports, not a fault.
  TempDir dir;
  Diagnostics diagnostics;
  LinuxBackendOptions options;
  options.noticeVendor = 0x16D0;
  options.monitorSource = "none";
  options.diagnostics = diagnostics.Sink();
  const std::string path = dir.path() + "/hidraw-unplugged";
  options.listNodes = [&] {
    InterfaceRecord record;
    record.path = path;
    record.attributes = Attributes{0x16D0, 0x0001, 0x0100};
    return std::vector<InterfaceRecord>{record};
  };
  auto backend = MakeLinuxBackend(options);
  ASSERT_EQ(backend->Enumerate().size(), 1u);
  std::string error;
  EXPECT_EQ(backend->Open(path, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("cannot open " + path + ": no such device"));
  EXPECT_THAT(diagnostics.Lines(), ::testing::IsEmpty());
}

TEST(OpenFailureNotice, IsNotWrittenForInterfacesOfOtherVendors) {
  // A watched vendor is the only one noticed; a path that no enumeration
  // showed as that vendor's (a keyboard, say) stays quiet.
  TempDir dir;
  Diagnostics diagnostics;
  LinuxBackendOptions options;
  options.noticeVendor = 0x16D0;
  options.diagnostics = diagnostics.Sink();
  auto backend = MakeLinuxBackend(options);
  std::string error;
  EXPECT_EQ(backend->Open(dir.path() + "/hidraw3", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_THAT(diagnostics.Lines(), ::testing::IsEmpty());
}

// The notice in full, for a node the user may not open: the name and the
// advice are whatever the front end passed in, and the program's own front
// ends pass the texts an operator has always seen.
struct NoticeCase {
  const char* name;
  LinuxBackendOptions (*options)();
  const char* expected;  // the line, with PATH for the node's path
};

LinuxBackendOptions NamedWithAdvice() { return TestOptions(); }
LinuxBackendOptions NoNameNoAdvice() { return {}; }
LinuxBackendOptions ProgramConsole() { return ui::LinuxHidOptions("/usr/bin/korrin-hid-console"); }
LinuxBackendOptions ProgramWithoutName() { return ui::LinuxHidOptions(nullptr); }

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class OpenFailureNoticeText : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(OpenFailureNoticeText, CarriesTheNamesTheFrontEndPassesIn) {
  TempDir dir;
  const auto& c = GetParam();
  const std::string path = RootOnlyFile(dir.path());
  LinuxBackendOptions options = c.options();
  // The node is not one that an enumeration showed, so no vendor is known:
  // watch every vendor to have the notice at all.
  options.noticeVendor = std::nullopt;
  const OpenOutcome outcome = OpenAsUnprivileged(path, std::move(options));
  std::string expected = c.expected;
  expected.replace(expected.find("PATH"), 4, path);
  EXPECT_THAT(outcome.lines, ::testing::ElementsAre(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureNoticeText,
    ::testing::Values(
        NoticeCase{"named_with_advice", NamedWithAdvice,
                   "notice-test: found HID device PATH but cannot open it: permission denied: ask the lab for access"},
        NoticeCase{"process_name_and_no_advice", NoNameNoAdvice,
                   "korrin_linux_backend_test: found HID device PATH but cannot open it: permission denied"},
        NoticeCase{"program_console", ProgramConsole,
                   "korrin-hid-console: found HID device PATH but cannot open it: permission denied: install the udev "
                   "rule 70-korrin-hid.rules (see the README)"},
        NoticeCase{"program_without_name", ProgramWithoutName,
                   "korrin-hid: found HID device PATH but cannot open it: permission denied: install the udev rule "
                   "70-korrin-hid.rules (see the README)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalMonitor, StartsAndStopsRepeatedlyWithoutComplaint) {
  Diagnostics diagnostics;
  LinuxBackendOptions options;
  options.monitorSource = "kernel";  // available without udevd, as in a container
  options.diagnostics = diagnostics.Sink();
  auto backend = MakeLinuxBackend(options);
  for (int i = 0; i < 20; ++i) {
    backend->SetRemovalCallback([](const std::string&) {});
    backend->SetRemovalCallback(nullptr);
  }
  // Destroyed while listening: the destructor stops and joins the thread.
  backend->SetRemovalCallback([](const std::string&) {});
  backend.reset();
  EXPECT_THAT(diagnostics.Lines(), ::testing::IsEmpty());
}

// Without a monitor the open nodes' hang-up notices removals; which source
// is in use, and why, is said once however often notifications are turned
// on and off.
struct NoMonitorCase {
  const char* name;
  const char* source;
  const char* why;
};

void PrintTo(const NoMonitorCase& c, std::ostream* os) { *os << c.name; }

class RemovalMonitorUnavailable : public ::testing::TestWithParam<NoMonitorCase> {};

TEST_P(RemovalMonitorUnavailable, SaysOnceThatTheOpenNodeNoticesRemoval) {
  const auto& c = GetParam();
  Diagnostics diagnostics;
  LinuxBackendOptions options;
  options.monitorSource = c.source;
  options.programName = "notice-test";
  options.diagnostics = diagnostics.Sink();
  auto backend = MakeLinuxBackend(options);
  backend->SetRemovalCallback([](const std::string&) {});
  backend->SetRemovalCallback(nullptr);
  backend->SetRemovalCallback([](const std::string&) {});
  auto lines = diagnostics.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              ::testing::StartsWith("notice-test: removal of HID devices is noticed by the open node hanging up ("));
  EXPECT_THAT(lines[0], HasSubstr(c.why));
  // Destroyed while watching: the watcher's thread is stopped and joined.
  backend.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RemovalMonitorUnavailable,
    ::testing::Values(NoMonitorCase{"refused", "no-such-source", "cannot listen to the \"no-such-source\" device events"},
                      NoMonitorCase{"turned_off", "none", "device events are turned off"}),
    [](const auto& info) { return std::string(info.param.name); });

// Enumeration with a stand-in for the node list and the clock: what an idle
// scan costs is whether it lists the nodes at all.
struct ScanCase {
  const char* name;
  const char* source;  // the monitor's source; "none" for no monitor
  bool listening;      // a removal callback is set, so the monitor runs
  int scans;
  std::chrono::milliseconds step;  // the clock's advance between scans
  int lists;                       // full enumerations expected
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class EventDrivenEnumeration : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EventDrivenEnumeration, ListsTheNodesOnlyWhenItMustAndAnswersTheSame) {
  const auto& c = GetParam();
  int lists = 0;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  LinuxBackendOptions options;
  options.monitorSource = c.source;
  options.diagnostics = [](const std::string&) {};
  options.listNodes = [&] {
    ++lists;
    InterfaceRecord record;
    record.path = "/dev/hidraw" + std::to_string(lists);
    record.attributes = Attributes{0x16D0, 0x0001, 0x0100};
    return std::vector<InterfaceRecord>{record};
  };
  options.now = [&] { return now; };
  auto backend = MakeLinuxBackend(options);
  if (c.listening) backend->SetRemovalCallback([](const std::string&) {});
  std::vector<std::string> seen;
  for (int scan = 0; scan < c.scans; ++scan) {
    auto records = backend->Enumerate();
    ASSERT_EQ(records.size(), 1u);
    seen.push_back(*records[0].path);
    now += c.step;
  }
  EXPECT_EQ(lists, c.lists);
  // Every scan answers with the latest list, never an older one.
  EXPECT_EQ(seen.back(), "/dev/hidraw" + std::to_string(lists));
  backend->SetRemovalCallback(nullptr);
}

using std::chrono::milliseconds;
constexpr milliseconds kTick{100};
constexpr milliseconds kNet = std::chrono::duration_cast<milliseconds>(kFullEnumerationInterval);

INSTANTIATE_TEST_SUITE_P(
    Cases, EventDrivenEnumeration,
    ::testing::Values(
        // 10 s of idle ticks: the first lists, the safety net lists once more
        // when the list is 10 s old.
        ScanCase{"monitor_idle_ten_seconds", "kernel", true, 101, kTick, 2},
        ScanCase{"monitor_just_short_of_the_safety_net", "kernel", true, 100, kTick, 1},
        ScanCase{"monitor_safety_net_every_time", "kernel", true, 4, kNet, 4},
        // Nothing tells of a change: every scan lists.
        ScanCase{"no_monitor", "none", true, 20, kTick, 20},
        ScanCase{"monitor_not_started", "kernel", false, 20, kTick, 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::hid
