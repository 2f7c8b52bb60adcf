// HID_COMM against a scripted interface: each case is one exchange, the
// calls expected on the HID layer and the clock in order, the canned answers
// in, and the channel's result and state out.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <tuple>

#include "fake_device.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "report_matchers.h"

namespace korrin::protocol {
namespace {

using namespace std::chrono_literals;
using korrin::testing::Bytes;
using korrin::testing::Call;
using korrin::testing::Cancel;
using korrin::testing::Discard;
using korrin::testing::FullReport;
using korrin::testing::Hex;
using korrin::testing::Pause;
using korrin::testing::Read;
using korrin::testing::Repeat;
using korrin::testing::SameBytes;
using korrin::testing::ScriptedRead;
using korrin::testing::Write;
using korrin::testing::operator+;

// Prime fills m_InReport with this, so a case can tell whether an exchange stored an answer,
// zeroed the buffer or left it alone.
constexpr std::uint8_t kStaleByte = 0x33;  // what m_InReport holds before each case
// Primed texts; a case that expects them unchanged shows the exchange did not touch the versions.
const char* const kOldBootloader = "old-boot";
const char* const kOldFirmware = "old-firm";

// An answer as the device would send it, with bytes 7..10 given and a last
// byte that shows the whole report was taken.
Bytes Answer(const char* bytes7to10) {
  // FullReport pads to the report size; FakeInterface copies into.size() bytes from the answer, so
  // the answer must be that long.
  Bytes answer = FullReport(Hex("01 7F A5 00 00 04 00") + Hex(bytes7to10));
  answer.back() = 0x5C;
  return answer;
}
ScriptedRead Ok(const char* bytes7to10) { return {hid::ReadResult::kOk, Answer(bytes7to10)}; }
// Failed and timed-out reads carry no answer, and FakeInterface fills the target with 0xEE on
// them, so kStale surviving a run of failures shows their bytes did not stay in m_InReport.
ScriptedRead Fails() { return {hid::ReadResult::kFailed, {}}; }
ScriptedRead TimesOut() { return {hid::ReadResult::kTimeout, {}}; }

// Passes the index so a row can alternate failures and timeouts, as with i % 2.
std::vector<ScriptedRead> Times(int n, const std::function<ScriptedRead(int)>& make) {
  std::vector<ScriptedRead> out;
  for (int i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

// Repeated(2, {Read, Pause}) yields Read, Pause, Read, Pause.
std::vector<Call> Repeated(int n, std::vector<Call> group) {
  std::vector<Call> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), group.begin(), group.end());
  return out;
}

std::vector<ScriptedRead> operator+(std::vector<ScriptedRead> a, const std::vector<ScriptedRead>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The frames the channel must send, the same bytes as in the frames table, padded to a full
// report.
const Bytes kEndFrame = FullReport(Hex("01 7F A5 00 82 00 00 7D FF"));
const Bytes kCrcFrame = FullReport(Hex("01 7F A5 01 82 03 00 79 FF"));
const Bytes kReadFrame = FullReport(Hex("01 7F A5 01 00 04 00 FA FF"));
const Bytes kInfoFrame =
    FullReport(Hex("01 7F A5 00 80 10 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F F7 FF"));
const Bytes kInfo16 = Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
// The largest block that fits in one report; kept global so Write4085 and its expected trace share
// it.
const Bytes kBlock4085 = Repeat(0x01, 4085);

// Compares two traces call by call; prints both traces when they differ.
::testing::AssertionResult SameTrace(const std::vector<Call>& expected, const std::vector<Call>& actual) {
  // Long traces show the first 12 calls, a skip line and the last 4: with 103 calls that is calls
  // 0..11, "... 87 more ...", then 99..102.
  auto list = [](const std::vector<Call>& calls) {
    std::string s;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i == 12 && calls.size() > 16) {
        s += "\n    ... " + std::to_string(calls.size() - 16) + " more ...";
        i = calls.size() - 4;
      }
      s += "\n    " + korrin::testing::Describe(calls[i]);
    }
    return s.empty() ? std::string("\n    (no calls)") : s;
  };
  // Runs to the longer length, so a missing or extra call fails at the first index past the
  // shorter trace.
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const bool bothHave = i < expected.size() && i < actual.size();
    // Non-write calls have empty bytes on both sides, so only writes can fail the byte check; a
    // byte mismatch gets its own diff rather than the listing.
    if (bothHave && expected[i].kind == actual[i].kind && expected[i].ms == actual[i].ms) {
      if (auto same = SameBytes(expected[i].bytes, actual[i].bytes); !same)
        return ::testing::AssertionFailure() << "call " << i << " wrote other bytes:\n" << same.message();
      continue;
    }
    return ::testing::AssertionFailure() << "traces differ at call " << i << " (expected " << expected.size()
                                         << " calls, got " << actual.size() << ")\n  expected:" << list(expected)
                                         << "\n  actual:" << list(actual);
  }
  return ::testing::AssertionSuccess();
}

// One HID_COMM on a freshly opened fake interface, with the fake clock.
class ChannelFixture : public ::testing::Test {
 protected:
  // Both fakes append to trace_, so pauses interleave with I/O in one order. The backend and the
  // clock are installed globally before Open, and the handle must be valid before Prime stores it.
  void SetUp() override {
    iface_ = std::make_shared<korrin::testing::FakeInterface>(trace_);
    hid::InstallSystem(std::make_shared<korrin::testing::FakeBackend>(iface_));
    platform::InstallClock(std::make_shared<korrin::testing::FakeClock>(trace_));
    handle_ = hid::System().Open(korrin::testing::FakeBackend::kPath);
    ASSERT_NE(handle_, hid::kInvalidHandle);
    Prime(comm_);
  }
  // Installs the null backend and passes null to InstallClock, so this test's fakes do not stay
  // installed for later tests.
  void TearDown() override {
    hid::InstallSystem(hid::MakeNullBackend());
    platform::InstallClock(nullptr);
  }
  // The state a channel has after earlier exchanges.
  void Prime(HID_COMM& comm) {
    // m_hDevice gets the handle just opened; the old texts and the stale bytes let a case see
    // which fields an exchange changed.
    comm.m_hDevice = handle_;
    comm.m_strBootloaderVersion = kOldBootloader;
    comm.m_strFirmwareVersion = kOldFirmware;
    std::fill(std::begin(comm.m_InReport), std::end(comm.m_InReport), kStaleByte);
  }
  Bytes InReport(const HID_COMM& comm) const { return Bytes(std::begin(comm.m_InReport), std::end(comm.m_InReport)); }

  // Created at construction, before SetUp, so the interface and the clock share it.
  std::shared_ptr<korrin::testing::Trace> trace_ = std::make_shared<korrin::testing::Trace>();
  std::shared_ptr<korrin::testing::FakeInterface> iface_;
  hid::Handle handle_ = hid::kInvalidHandle;
  HID_COMM comm_;
};

// One exchange: the operation, whether writes succeed, the reads queued, and the expected result,
// trace, m_InReport and texts afterwards.
struct ExchangeCase {
  const char* name;
  std::function<bool(HID_COMM&)> op;
  bool writeOk;
  std::vector<ScriptedRead> reads;
  bool result;
  std::vector<Call> calls;
  Bytes inReport;  // m_InReport afterwards
  const char* bootloader;
  const char* firmware;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

bool WriteFourAt63(HID_COMM& c) {
  const Bytes data = Hex("01 02 03 04");
  return c.WriteBlock(kCmdDataBlock, 4, 63, data.data());
}
bool Write4085(HID_COMM& c) { return c.WriteBlock(kCmdDataBlock, 4085, 0, kBlock4085.data()); }
// The buffer holds 4086 bytes so the pointer is valid; the row expects refusal with no I/O.
bool Write4086(HID_COMM& c) {
  const Bytes data(4086, 0x01);
  return c.WriteBlock(kCmdDataBlock, 4086, 0, data.data());
}
// Length 0xFFFFFFFF makes length + 2 wrap; the row expects refusal before any I/O.
bool WriteMaxLength(HID_COMM& c) {
  const Bytes data(kReportSize, 0x01);
  return c.WriteBlock(kCmdDataBlock, 0xFFFFFFFFu, 0, data.data());
}
bool Info(HID_COMM& c) { return c.WriteImageInfo(kInfo16.data()); }
bool Finish(HID_COMM& c) { return c.SendFinish(); }
bool Crc(HID_COMM& c) { return c.QueryCrc(); }
bool ReadVersions(HID_COMM& c) { return c.ReadInfo(kCmdReadInfo, kReadInfoValue); }

// The two contents m_InReport can hold without an answer: untouched, or zeroed by ReadInfo.
const Bytes kStale = Repeat(kStaleByte, kReportSize);
const Bytes kCleared = Repeat(0, kReportSize);

// By these traces, QueryCrc makes at most 50 attempts, each a 100 ms pause then a read, and
// ReadInfo makes at most 100, each a 10 ms read then a 10 ms pause. ReadInfo returns true even
// when every attempt fails, with both texts emptied and m_InReport zeroed; when its write fails it
// zeroes m_InReport but keeps the texts.
std::vector<ExchangeCase> ExchangeCases() {
  const auto crcAttempt = std::vector<Call>{Pause(100ms), Read(100ms)};
  const auto infoAttempt = std::vector<Call>{Read(10ms), Pause(10ms)};
  // A request drops what was queued before it, then goes out.
  const auto sendCrc = std::vector<Call>{Discard(), Cancel(), Write(kCrcFrame)};
  const auto sendRead = std::vector<Call>{Discard(), Cancel(), Write(kReadFrame)};
  // Short names for the primed texts, which most rows expect unchanged.
  const char* B = kOldBootloader;
  const char* F = kOldFirmware;
  // Write-only operations expect a cancel and then the write, with no discard and no read, and
  // return the write's result; refused lengths expect no calls at all.
  return {
      {"WriteBlockFourBytesAt63", WriteFourAt63, true, {}, true,
       {Cancel(), Write(FullReport(Hex("02 7F A5 00 81 06 00 3F 00 01 02 03 04 2F FF")))}, kStale, B, F},
      {"WriteBlock4085", Write4085, true, {}, true,
       {Cancel(), Write(Hex("02 7F A5 00 81 F7 0F 00 00") + kBlock4085 + Hex("83 FF"))}, kStale, B, F},
      {"WriteBlock4086Refused", Write4086, true, {}, false, {}, kStale, B, F},
      {"WriteBlockLengthWrapRefused", WriteMaxLength, true, {}, false, {}, kStale, B, F},
      {"WriteBlockWriteFails", WriteFourAt63, false, {}, false,
       {Cancel(), Write(FullReport(Hex("02 7F A5 00 81 06 00 3F 00 01 02 03 04 2F FF")))}, kStale, B, F},
      {"WriteImageInfo", Info, true, {}, true, {Cancel(), Write(kInfoFrame)}, kStale, B, F},
      {"WriteImageInfoWriteFails", Info, false, {}, false, {Cancel(), Write(kInfoFrame)}, kStale, B, F},
      {"SendFinish", Finish, true, {}, true, {Cancel(), Write(kEndFrame)}, kStale, B, F},
      {"SendFinishWriteFails", Finish, false, {}, false, {Cancel(), Write(kEndFrame)}, kStale, B, F},
      // The second answer is never read: the first successful read decides.
      {"QueryCrcFirstAnswerZero", Crc, true, {Ok("00 00 00 00"), Ok("01 00 00 00")}, false, sendCrc + crcAttempt,
       Answer("00 00 00 00"), B, F},
      {"QueryCrcFirstAnswerOne", Crc, true, {Ok("01 00 00 00")}, true, sendCrc + crcAttempt, Answer("01 00 00 00"), B,
       F},
      {"QueryCrcAnswerTwoFails", Crc, true, {Ok("02 00 00 00")}, false, sendCrc + crcAttempt, Answer("02 00 00 00"),
       B, F},
      {"QueryCrc49FailuresThenOne", Crc, true,
       Times(49, [](int i) { return i % 2 ? TimesOut() : Fails(); }) + std::vector{Ok("01 00 00 00")}, true,
       sendCrc + Repeated(50, crcAttempt), Answer("01 00 00 00"), B, F},
      // Without a successful read, m_InReport keeps what it held.
      {"QueryCrcAllFail", Crc, true, Times(50, [](int) { return TimesOut(); }) + std::vector{Ok("01 00 00 00")},
       false, sendCrc + Repeated(50, crcAttempt), kStale, B, F},
      {"QueryCrcWriteFails", Crc, false, {Ok("01 00 00 00")}, false, sendCrc, kStale, B, F},
      {"ReadInfoFirstAnswer", ReadVersions, true, {Ok("00 02 0A 01")}, true, sendRead + infoAttempt,
       Answer("00 02 0A 01"), "2.0", "1.10"},
      {"ReadInfoFailThenAnswer", ReadVersions, true, {Fails(), Ok("07 03 09 04")}, true,
       sendRead + Repeated(2, infoAttempt), Answer("07 03 09 04"), "3.7", "4.9"},
      {"ReadInfoTimeoutThenAnswer", ReadVersions, true, {TimesOut(), Ok("07 03 09 04")}, true,
       sendRead + Repeated(2, infoAttempt), Answer("07 03 09 04"), "3.7", "4.9"},
      {"ReadInfoAllFail", ReadVersions, true, Times(100, [](int i) { return i % 3 ? Fails() : TimesOut(); }), true,
       sendRead + Repeated(100, infoAttempt), kCleared, "", ""},
      {"ReadInfoWriteFails", ReadVersions, false, {Ok("00 02 0A 01")}, false, sendRead, kCleared, B, F},
      {"ReadInfoOtherArguments", [](HID_COMM& c) { return c.ReadInfo(0x12, 0x3456); }, true, {Ok("05 06 07 08")},
       true, {Discard(), Cancel(), Write(FullReport(Hex("01 7F A5 01 12 56 34 62 FF"))), Read(10ms), Pause(10ms)},
       Answer("05 06 07 08"), "6.5", "8.7"},
  };
}

class Exchange : public ChannelFixture, public ::testing::WithParamInterface<ExchangeCase> {};

// The script is set before the call, and Take both returns the trace and empties it.
TEST_P(Exchange, CallsResultAndState) {
  const ExchangeCase& c = GetParam();
  iface_->writeOk = c.writeOk;
  iface_->reads.assign(c.reads.begin(), c.reads.end());

  EXPECT_EQ(c.op(comm_), c.result);
  EXPECT_TRUE(SameTrace(c.calls, trace_->Take()));
  EXPECT_TRUE(SameBytes(c.inReport, InReport(comm_))) << "m_InReport afterwards";
  EXPECT_EQ(comm_.m_strBootloaderVersion, c.bootloader);
  EXPECT_EQ(comm_.m_strFirmwareVersion, c.firmware);
}

INSTANTIATE_TEST_SUITE_P(Channel, Exchange, ::testing::ValuesIn(ExchangeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Handles the channel cannot use: "no device", never set (0, as in static
// storage), and one closed at removal.
enum class BadHandle { kInvalid, kNeverSet, kClosed };

// clearsInReport is true only for ReadInfo, which zeroes m_InReport even when the handle is
// unusable.
struct OperationCase {
  const char* name;
  std::function<bool(HID_COMM&)> op;
  bool clearsInReport;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }
// Indexed by enum order, which must stay kInvalid, kNeverSet, kClosed.
void PrintTo(BadHandle h, std::ostream* os) {
  static const char* const kNames[] = {"Invalid", "NeverSet", "Closed"};
  *os << kNames[static_cast<int>(h)];
}

// Gives names such as Closed_QueryCrc, one for each pair of handle and operation.
std::string UnusableHandleName(const ::testing::TestParamInfo<std::tuple<BadHandle, OperationCase>>& info) {
  static const char* const kHandle[] = {"Invalid", "NeverSet", "Closed"};
  return std::string(kHandle[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

class UnusableHandle : public ChannelFixture,
                       public ::testing::WithParamInterface<std::tuple<BadHandle, OperationCase>> {};

TEST_P(UnusableHandle, FailsWithoutTouchingDeviceOrTexts) {
  const auto& [which, c] = GetParam();
  switch (which) {
    case BadHandle::kInvalid: comm_.m_hDevice = hid::kInvalidHandle; break;
    case BadHandle::kNeverSet: comm_.m_hDevice = 0; break;
    case BadHandle::kClosed:
      // Closes through the system first; Take drops whatever the close recorded, so only the
      // operation's calls are checked.
      ASSERT_TRUE(hid::System().CloseHandle(handle_));
      trace_->Take();
      break;
  }
  // An answer is queued so that an operation which did read would find one, and the check cannot
  // pass by accident.
  iface_->reads.assign({Ok("01 02 03 04")});

  EXPECT_FALSE(c.op(comm_));
  EXPECT_TRUE(SameTrace({}, trace_->Take())) << "no I/O and no pause";
  EXPECT_TRUE(SameBytes(c.clearsInReport ? kCleared : kStale, InReport(comm_)));
  EXPECT_EQ(comm_.m_strBootloaderVersion, kOldBootloader);
  EXPECT_EQ(comm_.m_strFirmwareVersion, kOldFirmware);
}

// Three handles times five operations gives 15 tests.
INSTANTIATE_TEST_SUITE_P(
    Channel, UnusableHandle,
    ::testing::Combine(::testing::Values(BadHandle::kInvalid, BadHandle::kNeverSet, BadHandle::kClosed),
                       ::testing::Values(OperationCase{"WriteBlock", WriteFourAt63, false},
                                         OperationCase{"WriteImageInfo", Info, false},
                                         OperationCase{"SendFinish", Finish, false},
                                         OperationCase{"QueryCrc", Crc, false},
                                         OperationCase{"ReadInfo", ReadVersions, true})),
    UnusableHandleName);

// Uses the global g_Comm rather than the fixture's channel, and Prime points it at this test's
// handle. The second answer, 03 02 00 01, yields bootloader 2.3 and firmware 1.0, replacing both
// texts.
TEST_F(ChannelFixture, SuccessiveVersionAnswersReplaceTheTexts) {
  Prime(g_Comm);
  iface_->reads.assign({Ok("00 02 0A 01"), Ok("03 02 00 01")});

  ASSERT_TRUE(g_Comm.ReadInfo(kCmdReadInfo, kReadInfoValue));
  EXPECT_EQ(g_Comm.m_strBootloaderVersion, "2.0");
  EXPECT_EQ(g_Comm.m_strFirmwareVersion, "1.10");
  ASSERT_TRUE(g_Comm.ReadInfo(kCmdReadInfo, kReadInfoValue));
  EXPECT_EQ(g_Comm.m_strBootloaderVersion, "2.3");
  EXPECT_EQ(g_Comm.m_strFirmwareVersion, "1.0");

  // Resets the global channel's handle and texts so it does not keep this test's handle or answers
  // after the test.
  g_Comm.m_hDevice = 0;
  g_Comm.m_strBootloaderVersion.clear();
  g_Comm.m_strFirmwareVersion.clear();
}

// A whole update's worth of frames through one channel: every report is a
// full 4096 bytes with nothing after its end marker, and the device sees
// the frames in the order the programmer sends them.
TEST_F(ChannelFixture, UpdateSequenceWritesWholeReports) {
  // The second WriteBlock reuses the first 100 bytes of this block at address 63.
  const Bytes block = Repeat(0xA5, 4032);
  // Consumed in order by ReadInfo, QueryCrc and the last ReadInfo; 00 02 0B 01 gives firmware 1.11
  // (byte 10, then byte 9).
  iface_->reads.assign({Ok("00 02 0A 01"), Ok("01 00 00 00"), Ok("00 02 0B 01")});

  ASSERT_TRUE(comm_.ReadInfo(kCmdReadInfo, kReadInfoValue));
  ASSERT_TRUE(comm_.WriteImageInfo(kInfo16.data()));
  ASSERT_TRUE(comm_.WriteBlock(kCmdDataBlock, 4032, 0, block.data()));
  ASSERT_TRUE(comm_.WriteBlock(kCmdDataBlock, 100, 63, block.data()));
  ASSERT_TRUE(comm_.SendFinish());
  ASSERT_TRUE(comm_.QueryCrc());
  ASSERT_TRUE(comm_.ReadInfo(kCmdReadInfo, kReadInfoValue));
  EXPECT_EQ(comm_.m_strFirmwareVersion, "1.11");

  std::vector<Bytes> written;
  std::string order;
  for (const Call& call : trace_->Take()) {
    if (call.kind == Call::Kind::kWrite) written.push_back(call.bytes);
    // Any kind not matched above, a close included, maps to 'p'.
    order += call.kind == Call::Kind::kCancel    ? 'c'
             : call.kind == Call::Kind::kDiscard ? 'd'
             : call.kind == Call::Kind::kWrite   ? 'w'
             : call.kind == Call::Kind::kRead    ? 'r'
                                                 : 'p';
  }
  // Only the two requests drop queued input; the data path does not.
  EXPECT_EQ(order, "dcwrp" "cw" "cw" "cw" "cw" "dcwpr" "dcwrp");
  // One write each for the two ReadInfo calls, the image info, the two blocks, SendFinish and
  // QueryCrc.
  ASSERT_EQ(written.size(), 7u);
  // Report id and payload length of each frame, in the order sent.
  const std::pair<std::uint8_t, std::size_t> frames[] = {{0x01, 0}, {0x01, 16}, {0x02, 4034}, {0x02, 102},
                                                         {0x01, 0}, {0x01, 0}, {0x01, 0}};
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Bytes& r = written[i];
    ASSERT_EQ(r.size(), kReportSize) << "report " << i;
    EXPECT_EQ(r[0], frames[i].first) << "report " << i;
    // The second value counts the bytes between the 7-byte header and the checksum, so the
    // checksum sits at 7 + n and the marker at 8 + n: the 4032-byte block, with 4034, puts the
    // marker at 4042.
    const std::size_t end = 8 + frames[i].second;
    EXPECT_EQ(r[end], kEndMarker) << "report " << i;
    // Everything after the marker must be zero, out to the last byte of the report.
    EXPECT_TRUE(SameBytes(Bytes(kReportSize - end - 1, 0), Bytes(r.begin() + static_cast<std::ptrdiff_t>(end) + 1, r.end())))
        << "report " << i << " after its end marker";
  }
}

}  // namespace
}  // namespace korrin::protocol
