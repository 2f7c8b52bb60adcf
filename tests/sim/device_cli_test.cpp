// The command line the simulated device programs share: what each common
// option sets, which values it refuses and what it says, and how a
// program's own options come before the common ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/device_cli.h"

namespace korrin::sim {
namespace {

const char kUsage[] = "usage: test-device\n";

struct Parsed {
  bool ok = false;
  DeviceOptions options;
  std::string own;  // what the program's own --own (or its --capture) took
  std::string err;
};

// With claimCapture the program takes --capture as an option of its own.
Parsed Parse(std::vector<std::string> args, bool claimCapture = false) {
  args.insert(args.begin(), "test-device");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Parsed parsed;
  auto own = [&parsed, claimCapture](DeviceArgs& a) {
    if (a.arg() != "--own" && !(claimCapture && a.arg() == "--capture")) return false;
    auto text = a.Value();
    if (!text || *text == "bad")
      a.Fail("needs a good value");
    else
      parsed.own = *text;
    return true;
  };
  ::testing::internal::CaptureStderr();
  parsed.ok = ParseDeviceOptions(static_cast<int>(argv.size()), argv.data(), "test-device", kUsage, &parsed.options, own);
  parsed.err = ::testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(DeviceCli, EachCommonOptionSetsItsField) {
  auto p = Parse({"--vendor", "1a2B", "--product", "0753", "--version", "0x0201", "--bootloader", "3.4", "--firmware",
                  "1.12", "--negative-verdict", "--silent", "--unplug-at-data", "9", "--unplug-after-update", "1000000",
                  "--capture", "run.capture", "--payload", "run.payload", "--input-report-size", "64"});
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.options.vendor, 0x1A2B);
  EXPECT_EQ(p.options.product, 0x0753);
  EXPECT_EQ(p.options.version, 0x0201);
  EXPECT_EQ(p.options.bootloader.bootloader.major, 3);
  EXPECT_EQ(p.options.bootloader.bootloader.minor, 4);
  EXPECT_EQ(p.options.bootloader.firmware.major, 1);
  EXPECT_EQ(p.options.bootloader.firmware.minor, 12);
  EXPECT_TRUE(p.options.bootloader.negativeVerdict);
  EXPECT_TRUE(p.options.bootloader.silent);
  EXPECT_EQ(p.options.unplugAtData, 9u);
  EXPECT_EQ(p.options.unplugAfterUpdateMs, 1000000u);
  EXPECT_EQ(p.options.captureFile, "run.capture");
  EXPECT_EQ(p.options.payloadFile, "run.payload");
  EXPECT_EQ(p.options.inputReportSize, 64u);
}

TEST(DeviceCli, NoArgumentsLeaveTheRealDevicesDefaults) {
  auto p = Parse({});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.options.vendor, 0x16D0);
  EXPECT_EQ(p.options.product, 0x0001);
  EXPECT_EQ(p.options.version, 0x0100);
  EXPECT_FALSE(p.options.unplugAtData);
  EXPECT_FALSE(p.options.unplugAfterUpdateMs);
  EXPECT_FALSE(p.options.bootloader.negativeVerdict);
  EXPECT_EQ(p.options.inputReportSize, 4096u);
}

TEST(DeviceCli, WrongArgumentsAreRefusedNamingTheOptionAndWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the first line on standard error
  };
  const Case cases[] = {
      {{"--vendor"}, "test-device: needs a 16-bit hexadecimal number: --vendor"},
      {{"--product", "10000"}, "test-device: needs a 16-bit hexadecimal number: --product"},
      {{"--version", "12g"}, "test-device: needs a 16-bit hexadecimal number: --version"},
      {{"--bootloader", "2"}, "test-device: needs a version MAJOR.MINOR: --bootloader"},
      {{"--firmware"}, "test-device: needs a version MAJOR.MINOR: --firmware"},
      {{"--unplug-at-data", "1000001"}, "test-device: needs a number: --unplug-at-data"},
      {{"--unplug-after-update", "ten"}, "test-device: needs a number: --unplug-after-update"},
      {{"--unplug-at-data", ""}, "test-device: needs a number: --unplug-at-data"},
      {{"--input-report-size", "15"}, "test-device: needs a number from 16 to 4096: --input-report-size"},
      {{"--input-report-size", "4097"}, "test-device: needs a number from 16 to 4096: --input-report-size"},
      {{"--capture", ""}, "test-device: needs a file name: --capture"},
      {{"--payload"}, "test-device: needs a file name: --payload"},
      {{"--silent", "--speed", "high"}, "test-device: unknown argument: --speed"},
      // A wrong value of a program's own option is said the same way, and
      // the arguments after it are not read.
      {{"--own", "bad", "--nonsense"}, "test-device: needs a good value: --own"},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.line;
    EXPECT_EQ(p.err, c.line + "\n" + kUsage) << c.line;
  }
}

TEST(DeviceCli, TheProgramsOwnOptionsComeFirstAndMixWithTheCommonOnes) {
  auto p = Parse({"--vendor", "0753", "--own", "first", "--product", "0754"});
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.own, "first");
  EXPECT_EQ(p.options.vendor, 0x0753);
  EXPECT_EQ(p.options.product, 0x0754);
  // A program that takes a common option itself has it to itself.
  p = Parse({"--capture", "mine"}, true);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.own, "mine");
  EXPECT_EQ(p.options.captureFile, "");
}

}  // namespace
}  // namespace korrin::sim
