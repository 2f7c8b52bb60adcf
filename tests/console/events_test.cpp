// What the console writes for machines, alike on both systems: the times,
// the image's digest, --list's lines and objects, and the --json events of
// a real update on the simulated bus, made from the window's own log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../discovery/harness.h"
#include "console/events.h"
#include "console/sha256.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// ------------------------------------------------------------ times

TEST(ConsoleTimeTest, Rfc3339InUtcToTheMillisecond) {
  // Each case pairs a duration since the system clock's epoch with the exact text Rfc3339Utc must
  // give: UTC, three fractional digits and a trailing Z.
  struct Case {
    std::chrono::system_clock::duration sinceEpoch;
    const char* text;
  };
  // 2147483648000 ms is 2^31 seconds, the first instant a signed 32-bit count of seconds cannot
  // hold; 1835481599999 ms is the last millisecond of a leap day.
  const std::vector<Case> cases = {
      {0ms, "1970-01-01T00:00:00.000Z"},
      {1797104376033ms, "2026-12-12T19:39:36.033Z"},
      {1835481599999ms, "2028-02-29T23:59:59.999Z"},
      // Past 32-bit seconds.
      {2147483648000ms, "2038-01-19T03:14:08.000Z"},
      // Below the millisecond: cut, never rounded up into the next.
      {std::chrono::duration_cast<std::chrono::system_clock::duration>(1797104376033999us),
       "2026-12-12T19:39:36.033Z"},
  };
  // Each time_point is built straight from its duration, so the test reads no clock and expects
  // the same text on every machine.
  for (const Case& c : cases)
    EXPECT_EQ(console::Rfc3339Utc(std::chrono::system_clock::time_point(c.sinceEpoch)), c.text);
}

// ------------------------------------------------------------ the image's digest

std::vector<std::uint8_t> Pattern(std::size_t size) {
  // Byte i is the low eight bits of i * 7 + 1 (1, 8, 15, …), which gives each length fixed, varied
  // contents without a stored table.
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Copies the characters only; no terminating zero reaches the digest.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ConsoleSha256Test, KnownDigestsAcrossTheBlockBoundaries) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* hex;
  };
  // SHA-256 pads with one 0x80 byte and an 8-byte length: 55 + 9 = 64 fills one block and 56 + 9 =
  // 65 spills into a second, while 119 + 9 = 128 exactly fills two and 120 + 9 = 129 needs a
  // third.
  const std::vector<Case> cases = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The length's place: 55 bytes leave room for it in the last block,
      // 56 do not; 64 fill one, 119 and 120 straddle the second.
      {Pattern(55), "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {Pattern(56), "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {Pattern(63), "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {Pattern(64), "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {Pattern(119), "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {Pattern(120), "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
      {Pattern(4096), "7ecf00110b5840e7f2f024397da0d75c802246514224faff4455c7547308e336"},
      {std::vector<std::uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::Sha256Hex(c.bytes), c.hex) << c.bytes.size() << " bytes";
}

// ------------------------------------------------------------ --list

struct ListCase {
  // name labels the case in gtest's output and test names; item is the interface given to both
  // formatters, and line and object are their exact expected output.
  const char* name;
  friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
  // The interface's last field decides the ending: 0 prints free, 412 prints held by pid 412 and
  // adds holder_pid, and -1 prints held by another program with no pid.
  hid::PresentInterface item;
  std::string line;
  std::string object;
};

class ConsoleListTest : public ::testing::TestWithParam<ListCase> {};

// Object keys come out in alphabetical order; held appears in every case, and holder_pid appears
// only in the case with pid 412.
TEST_P(ConsoleListTest, OneLineAndOneObjectPerInterface) {
  const ListCase& c = GetParam();
  EXPECT_EQ(console::ListLine(c.item), c.line);
  EXPECT_EQ(console::ListObject(c.item).Text(), c.object);
}

// The JSON form below doubles every backslash; the product id printed comes from the interface's
// attributes (0x0FE0), not from the pid_0753 inside the path.
const char* const kWindowsPath =
    "\\\\?\\hid#vid_16d0&pid_0753#7&2f1e3a4b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// An empty port prints as (none) in the line but stays an empty string in the object.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, ConsoleListTest,
    ::testing::Values(
        ListCase{"Free",
                 {"/dev/hidraw3", "usb-0000:00:14.0-2.1", {0x16D0, 0x0753, 0x0100}, 0},
                 "/dev/hidraw3  port usb-0000:00:14.0-2.1  vendor 0x16D0  product 0x0753  version 0x0100  free",
                 "{\"held\":false,\"node\":\"/dev/hidraw3\",\"port\":\"usb-0000:00:14.0-2.1\",\"product_id\":\"0x0753\","
                 "\"vendor_id\":\"0x16D0\",\"version_number\":\"0x0100\"}"},
        ListCase{"HeldByAProcess",
                 {"/dev/hidraw4", "usb-0000:00:14.0-2.2", {0x16D0, 0x0753, 0x0100}, 412},
                 "/dev/hidraw4  port usb-0000:00:14.0-2.2  vendor 0x16D0  product 0x0753  version 0x0100  held by pid 412",
                 "{\"held\":true,\"holder_pid\":412,\"node\":\"/dev/hidraw4\",\"port\":\"usb-0000:00:14.0-2.2\","
                 "\"product_id\":\"0x0753\",\"vendor_id\":\"0x16D0\",\"version_number\":\"0x0100\"}"},
        // As Windows names an interface held by another program, and Wine one
        // with no port.
        ListCase{"HeldWithoutAHolderAndNoPort",
                 {kWindowsPath, "", {0x16D0, 0x0FE0, 0x0A0B}, -1},
                 std::string(kWindowsPath) + "  port (none)  vendor 0x16D0  product 0x0FE0  version 0x0A0B  held by another program",
                 "{\"held\":true,\"node\":\"\\\\\\\\?\\\\hid#vid_16d0&pid_0753#7&2f1e3a4b&0&0000#"
                 "{4d1e55b2-f16f-11cf-88cb-001111000030}\",\"port\":\"\",\"product_id\":\"0x0FE0\","
                 "\"vendor_id\":\"0x16D0\",\"version_number\":\"0x0A0B\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ --json on the bus

struct EventsCase {
  // negativeVerdict makes the simulated device fail its CRC check; station, when set, is added to
  // every object; verdict, text and firmwareAfter are what the result and firmware_after events
  // must show.
  const char* name;
  friend void PrintTo(const EventsCase& c, std::ostream* out) { *out << c.name; }
  bool negativeVerdict;
  std::optional<std::string> station;
  const char* verdict;
  const char* text;
  const char* firmwareAfter;
};

class ConsoleEventsTest : public DiscoveryHarness, public ::testing::WithParamInterface<EventsCase> {};

TEST_P(ConsoleEventsTest, OneObjectPerEventOfARealUpdate) {
  const EventsCase& c = GetParam();
  // Bootloader 2.0 and firmware 1.2 come back in the versions event as 2.0 and 1.2.
  SimDeviceConfig params;
  params.productId = 0x0753;
  params.versionNumber = 0x0100;
  params.bootloader = {2, 0};
  params.firmware = {1, 2};
  params.negativeVerdict = c.negativeVerdict;
  // One Tick lets discovery find the plugged device and run the update; the unplug must then log
  // the removal, so the log runs from attach to removal.
  auto device = Plug(params);
  Tick();
  ASSERT_TRUE(WaitForCompletion());
  ASSERT_TRUE(bus_->Unplug(device));
  ASSERT_TRUE(WaitForLine("The device has been removed."));

  std::vector<std::string> written;
  int stamps = 0;
  console::JsonEvents::Options options;
  // Name, byte count and block count reappear as image, bytes and blocks in both transfer_started
  // and result; the digest appears as sha256 in result only.
  options.image = {"fw.bin", 10196, 3, "0123abcd"};
  options.station = c.station;
  // Only the simulated node maps to usb-sim.1 and has attributes, so a lookup of any other node
  // would show elsewhere or no ids.
  options.portOf = [&](const std::string& node) { return node == device->path() ? "usb-sim.1" : "elsewhere"; };
  options.attributesOf = [&](const std::string& node) -> std::optional<hid::Attributes> {
    if (node != device->path()) return std::nullopt;
    return hid::Attributes{0x16D0, 0x0753, 0x0100};
  };
  options.write = [&](const std::string& text) { written.push_back(text); };
  // now returns T1, T2, … in call order, so the expected times require exactly six stamps, taken
  // in the order the objects appear.
  options.now = [&] { return "T" + std::to_string(++stamps); };
  console::JsonEvents events(std::move(options));
  // The log as the console hands it over, line by line; the transfer takes
  // 1.234 s of the program's clock.
  for (const std::string& line : Log()) {
    events.OnLine(line);
    // rfind at position 0 tests for a prefix, so a Current Firmware Version line does not match;
    // this one sleep gives the result its duration_s of 1.234.
    if (line.rfind("Firmware Version: ", 0) == 0) clock_->Sleep(1234ms);
  }

  const std::string node = "\"node\":\"" + device->path() + "\"";
  // Without a station the key is left out entirely rather than written empty.
  const std::string station = c.station ? ",\"station\":\"" + *c.station + "\"" : "";
  const std::string image = "\"blocks\":3,\"bytes\":10196";
  // The attach's time is when its first line came, before the node was known.
  EXPECT_THAT(written,
              ElementsAreArray(std::vector<std::string>{
                  "{\"event\":\"attached\"," + node + ",\"port\":\"usb-sim.1\",\"product_id\":\"0x0753\"" + station +
                      ",\"time\":\"T1\",\"vendor_id\":\"0x16D0\",\"version_number\":\"0x0100\"}",
                  "{\"bootloader\":\"2.0\",\"event\":\"versions\",\"firmware\":\"1.2\"" + station + ",\"time\":\"T2\"}",
                  "{" + image + ",\"event\":\"transfer_started\",\"image\":\"fw.bin\"" + station + ",\"time\":\"T3\"}",
                  "{" + image + ",\"duration_s\":1.234,\"event\":\"result\",\"image\":\"fw.bin\",\"sha256\":\"0123abcd\"" +
                      station + ",\"text\":\"" + c.text + "\",\"time\":\"T4\",\"verdict\":\"" + c.verdict + "\"}",
                  "{\"event\":\"firmware_after\",\"firmware\":\"" + std::string(c.firmwareAfter) + "\"" + station +
                      ",\"time\":\"T5\"}",
                  "{\"event\":\"removed\"," + node + station + ",\"time\":\"T6\"}",
              }));
}

// The good update's firmware_after reads 1.10, while the failed one's stays at 1.2, the firmware
// the device started with.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, ConsoleEventsTest,
    ::testing::Values(EventsCase{"GoodOnAStation", false, "usb-sim.1", "crc_ok", "CRC check OK", "1.10"},
                      EventsCase{"NegativeUnbound", true, std::nullopt, "crc_failed", "CRC check failed", "1.2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::testing
