// The fault matrix: every way a device, the link, the operator or the image
// file can let a transfer down, through the real handlers on the headless
// window and the simulated device. For every row: the program neither
// crashes nor hangs, the log says what happened and nothing else, no HID
// handle, thread or file descriptor is left behind, and the next device is
// programmed correctly.
//
// This binary replaces the global allocation functions to see the largest
// request, so that an image refused for its length is shown to have been
// refused before a buffer of that length was asked for.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/largest_allocation.h"

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/files.h"

using korrin::testing::largestRequest;

namespace korrin::testing {
namespace {

constexpr const char* kCannotOpen = "Cannot open the file";
constexpr const char* kNotAnImage = "This file is not a firmware image for this device";

class FaultMatrix : public ProgramHarness {
 protected:
  void SetUp() override {
    ProgramHarness::SetUp();
    if (HasFatalFailure()) return;
    // One whole job first, so that whatever the window system and the
    // libraries start once (threads, descriptors) is in the baseline.
    ProgramGoodDevice(sim::MakePayload(GoodRecipe().payloadBytes, GoodRecipe().seed));
    baseline_ = Measure();
  }

  // The program is as it was before the row, and the next device is
  // programmed correctly.
  void ExpectRecovered() {
    ProgramGoodDevice(goodPayload_);
    const Footprint after = SettledFootprint(baseline_);
    EXPECT_EQ(after.hidHandles, baseline_.hidHandles) << after;
    // A leak is growth. The baseline can hold a descriptor or a thread that
    // was only passing (a worker that just ended, the sanitizer runtime's
    // own), so fewer afterwards is no fault.
    EXPECT_LE(after.descriptors, baseline_.descriptors + kLazyHandles) << after;
    EXPECT_LE(after.threads, baseline_.threads) << after;
  }

  Footprint baseline_;
  const std::vector<std::uint8_t> goodPayload_ = sim::MakePayload(GoodRecipe().payloadBytes, GoodRecipe().seed);
};

// ------------------------------------------------- the device and the link

struct DeviceFaultCase {
  std::string name;
  sim::LinkFaults faults;
  bool negativeVerdict = false;
  bool silent = false;
  // Pulled out by the test right after this write (counted as kWrite...)
  // has gone to the bus, on the writer's thread.
  std::optional<std::uint32_t> unplugAfterWrite;
  std::vector<std::string> log;      // what the device's job writes, line for line
  int dataFramesDelivered = -1;      // -1: not checked
  friend void PrintTo(const DeviceFaultCase& c, std::ostream* out) { *out << c.name; }
};

// The faulty device reports versions no other device has, so that a line
// about another device shows.
const sim::Version kFaultyBootloader{3, 1};
const sim::Version kFaultyFirmware{1, 5};
std::vector<std::string> FaultyAttach() { return AttachLines("3.1", "1.5"); }

// Writes of one update, counted from 1: the version request, the image info,
// 40 data frames, the end frame, the CRC request, the version request.
constexpr std::uint32_t kWriteVersionRequest = 1;
constexpr std::uint32_t kWriteImageInfo = 2;
constexpr std::uint32_t kWriteFirstBlock = 3;
constexpr std::uint32_t kWriteLastBlock = 2 + 40;
constexpr std::uint32_t kWriteEnd = kWriteLastBlock + 1;
constexpr std::uint32_t kWriteCrcRequest = kWriteEnd + 1;
constexpr std::uint32_t kWriteFinalVersionRequest = kWriteCrcRequest + 1;

std::vector<DeviceFaultCase> DeviceFaultCases() {
  std::vector<DeviceFaultCase> cases;
  for (std::uint32_t block = 1; block <= 40; ++block) {
    DeviceFaultCase c;
    c.name = "removed_before_block_" + std::to_string(block);
    c.faults.removeBeforeDataFrame = block;
    // The failure is this device's: it goes before the removal's lines.
    c.log = Join({FaultyAttach(), {kFailedLine}, kRemovalLines});
    c.dataFramesDelivered = static_cast<int>(block) - 1;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "removed_during_version_read";
    c.faults.removeDuringRead = 1;
    // No answer came: no version is shown, and the failure goes first.
    c.log = Join({AttachLines("", ""), {kFailedLine}, kRemovalLines});
    c.dataFramesDelivered = 0;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "removed_during_announcement";
    c.faults.removeOnWrite = kWriteImageInfo;
    c.log = Join({FaultyAttach(), {kFailedLine}, kRemovalLines});
    c.dataFramesDelivered = 0;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "removed_during_crc_wait";
    c.faults.removeDuringRead = 2;  // the first read of the verdict
    // The version could not be asked for: the line shows none rather than
    // the one the device had before the update.
    c.log = Join({FaultyAttach(), CompletionLines(false, ""), kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  struct WriteRow {
    const char* name;
    std::uint32_t write;
    std::vector<std::string> log;
  };
  const std::vector<WriteRow> writes = {
      // No version answer can come: the lines show no version rather than
      // the previous device's.
      {"version_request", kWriteVersionRequest, Join({AttachLines("", ""), CompletionLines(true, "1.10"), kRemovalLines})},
      // The announcement is repeated after a rescan and goes through.
      {"image_info", kWriteImageInfo, Join({FaultyAttach(), CompletionLines(true, "1.10"), kRemovalLines})},
      {"first_block", kWriteFirstBlock, Join({FaultyAttach(), {kFailedLine}, kRemovalLines})},
      {"block_20", kWriteFirstBlock + 19, Join({FaultyAttach(), {kFailedLine}, kRemovalLines})},
      {"last_block", kWriteLastBlock, Join({FaultyAttach(), {kFailedLine}, kRemovalLines})},
      // The device never saw the end of the image, so its verdict is bad
      // and it still runs the old firmware.
      {"end_frame", kWriteEnd, Join({FaultyAttach(), CompletionLines(false, "1.5"), kRemovalLines})},
      {"crc_request", kWriteCrcRequest, Join({FaultyAttach(), CompletionLines(false, "1.5"), kRemovalLines})},
      {"final_version_request", kWriteFinalVersionRequest,
       Join({FaultyAttach(), CompletionLines(true, ""), kRemovalLines})},
  };
  for (const WriteRow& row : writes) {
    DeviceFaultCase c;
    c.name = std::string("write_fails_") + row.name;
    c.faults.failWrites = {row.write};
    c.log = row.log;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "reads_never_answered";
    c.silent = true;
    // Versions the device never sent are not shown.
    c.log = Join({AttachLines("", ""), CompletionLines(false, ""), kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "every_read_fails";
    c.faults.failAllReads = true;
    c.log = Join({AttachLines("", ""), CompletionLines(false, ""), kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  {
    // Every answer comes 2020 ms after its request, on a bus where each
    // report takes 1 ms. The version request at attach gives up after its
    // 100 reads (2000 ms), so its answer arrives late, while the image is
    // on its way, and waits in the queue; by the CRC request (43 reports
    // later) it has long arrived. It must not be taken for the verdict, nor
    // the verdict for the versions read after it.
    DeviceFaultCase c;
    c.name = "answers_after_the_read_bound";
    c.faults.reportTime = std::chrono::milliseconds(1);
    c.faults.answerDelay = std::chrono::milliseconds(2020);
    c.log = Join({AttachLines("", ""), CompletionLines(true, ""), kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  {
    // The last block is written, and the device is gone before the worker
    // says 100: the removal is handled first, and the transfer whose device
    // is gone has failed; the late 100 completes nothing.
    DeviceFaultCase c;
    c.name = "removed_after_the_last_block_before_its_100";
    c.unplugAfterWrite = kWriteLastBlock;
    c.log = Join({FaultyAttach(), {kFailedLine}, kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  {
    DeviceFaultCase c;
    c.name = "negative_verdict";
    c.negativeVerdict = true;
    c.log = Join({FaultyAttach(), CompletionLines(false, "1.5"), kRemovalLines});
    c.dataFramesDelivered = 40;
    cases.push_back(c);
  }
  return cases;
}

class DeviceFaultTest : public FaultMatrix, public ::testing::WithParamInterface<DeviceFaultCase> {};

TEST_P(DeviceFaultTest, LogTellsTheTruthAndTheNextDeviceIsProgrammed) {
  const DeviceFaultCase& c = GetParam();
  const std::size_t from = LogSize();
  const auto clockBefore = clock_->Elapsed();
  auto device = NewDevice(kFaultyBootloader, kFaultyFirmware, c.faults, c.negativeVerdict, c.silent);
  if (c.unplugAfterWrite) {
    auto writes = std::make_shared<std::atomic<std::uint32_t>>(0);
    backend_->gate().AfterWrite([this, device, writes, n = *c.unplugAfterWrite](hid::ConstReport, bool) {
      if (++*writes == n) (void)bus_->Unplug(device);
    });
  }
  PlugAndTick(device);
  ASSERT_TRUE(FinishDevice(device, from)) << "the faulty device's job did not end";
  backend_->gate().AfterWrite(nullptr);

  EXPECT_EQ(LogSince(from), c.log);
  if (c.dataFramesDelivered >= 0) {
    EXPECT_EQ(device->bootloader().DataFramesSeen().size(), static_cast<std::size_t>(c.dataFramesDelivered));
  }
  // Waits that no answer ends are bounded: on the virtual clock the whole
  // job took at most the version wait twice and the CRC wait once.
  EXPECT_LE(clock_->Elapsed() - clockBefore, std::chrono::milliseconds(2 * 100 * 10 + 50 * 100 + 100));
  ExpectRecovered();
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFaultTest, ::testing::ValuesIn(DeviceFaultCases()),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------ the operator and the image file

enum class During { kCloseWindow, kBrowseSameImage, kBrowseOtherImage, kRewriteImage, kReplaceImage };
struct DuringCase {
  const char* name;
  During action;
  friend void PrintTo(const DuringCase& c, std::ostream* out) { *out << c.name; }
};

class DuringTransferTest : public FaultMatrix, public ::testing::WithParamInterface<DuringCase> {};

// An image that a transfer holds can be written over or replaced on POSIX
// systems, whose hold is only advisory; Windows refuses both while it is
// held (it is shared for reading only).
#ifdef _WIN32
constexpr bool kHeldImageCanChange = false;
#else
constexpr bool kHeldImageCanChange = true;
#endif

TEST_P(DuringTransferTest, TheRunningTransferAndTheNextAreSound) {
  const During action = GetParam().action;
  const std::string other = dir_.Path("other.bin");
  std::string error;
  ASSERT_TRUE(sim::WriteImageFile(other, OtherRecipe(), &error)) << error;
  const std::vector<std::uint8_t> otherPayload = sim::MakePayload(OtherRecipe().payloadBytes, OtherRecipe().seed);

  // Whether a change on disk took effect (always, where there is one to make
  // but on Windows, which refuses it).
  bool changedOnDisk = true;
  const std::size_t from = LogSize();
  backend_->gate().CloseAt(10);
  auto device = NewDevice(kFaultyBootloader, kFaultyFirmware);
  PlugAndTick(device);
  ASSERT_TRUE(backend_->gate().WaitUntilHeld()) << "the transfer never reached block 10";

  switch (action) {
    case During::kCloseWindow: {
      Close();  // the worker is stopped and joined, not left running
      EXPECT_TRUE(!g_pProgramThread || g_pProgramThread->Finished());
      EXPECT_FALSE(device->bootloader().Update().ended) << "nothing more went to the device";
      // The block under way when the window closed may still have gone out.
      EXPECT_LE(device->bootloader().DataFramesSeen().size(), 10u);
      // Closing stops nothing else: the process ends there, and with it the
      // attached device's handle. That handle is the only one left.
      EXPECT_EQ(hid::System().OpenHandleCount(), baseline_.hidHandles + 1);
      ASSERT_TRUE(bus_->Unplug(device));
      // The next run of the program, in this process.
      Restart();
      ExpectRecovered();
      return;
    }
    case During::kBrowseSameImage:
      Browse(goodImage_);
      // The worker holds the image: it is not opened twice, and nothing changes.
      EXPECT_EQ(messages_, std::vector<std::string>{kCannotOpen});
      EXPECT_EQ(dialog_->m_strImagePath, goodImage_);
      break;
    case During::kBrowseOtherImage:
      Browse(other);
      EXPECT_TRUE(messages_.empty());
      EXPECT_EQ(dialog_->m_strImagePath, other);
      EXPECT_EQ(g_Comm.m_strFilePath, other);
      break;
    case During::kRewriteImage: {
      // The same file written over in place, to other contents and length.
      const std::vector<std::uint8_t> bytes = sim::MakeImage(OtherRecipe());
      std::ofstream out(platform::PathFromUtf8(goodImage_), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      changedOnDisk = out.good();
      ASSERT_EQ(changedOnDisk, kHeldImageCanChange);
      break;
    }
    case During::kReplaceImage: {
      std::error_code error;
      std::filesystem::rename(platform::PathFromUtf8(other), platform::PathFromUtf8(goodImage_), error);
      changedOnDisk = !error;
      ASSERT_EQ(changedOnDisk, kHeldImageCanChange) << error.message();
      break;
    }
  }
  backend_->gate().Open();
  ASSERT_TRUE(FinishDevice(device, from));

  // The running transfer sends the image as it was when it started.
  EXPECT_EQ(LogSince(from), Join({FaultyAttach(), CompletionLines(true, "1.10"), kRemovalLines}));
  EXPECT_EQ(device->bootloader().Payload(), goodPayload_);

  // The next transfer takes the image as it is now.
  if (action == During::kBrowseSameImage || !changedOnDisk) {
    ProgramGoodDevice(goodPayload_);
  } else {
    ProgramGoodDevice(otherPayload, "1.11");
  }
  const Footprint after = SettledFootprint(baseline_);
  EXPECT_EQ(after.hidHandles, baseline_.hidHandles) << after;
  EXPECT_LE(after.descriptors, baseline_.descriptors + kLazyHandles) << after;
  EXPECT_LE(after.threads, baseline_.threads) << after;
}

INSTANTIATE_TEST_SUITE_P(Actions, DuringTransferTest,
                         ::testing::Values(DuringCase{"window_closed", During::kCloseWindow},
                                           DuringCase{"browse_to_the_image_being_sent", During::kBrowseSameImage},
                                           DuringCase{"browse_to_another_image", During::kBrowseOtherImage},
                                           DuringCase{"image_written_over_on_disk", During::kRewriteImage},
                                           DuringCase{"image_replaced_on_disk", During::kReplaceImage}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ paths that are no image

// kFifo: a named pipe on Windows. kDeviceNode: a reserved device name there.
// kUnreadable: a file without read permission, or on Windows one that
// another program has open for writing.
enum class BadPath { kDirectory, kFifo, kDeviceNode, kUnreadable, kEmpty, kSeveralGigabytes };
enum class Entry { kBrowse, kAttach };
struct BadPathCase {
  const char* name;
  BadPath path;
  Entry entry;
  const char* message;  // what Browse says
  friend void PrintTo(const BadPathCase& c, std::ostream* out) { *out << c.name; }
};

class BadPathTest : public FaultMatrix, public ::testing::WithParamInterface<BadPathCase> {
 protected:
  std::string Make(BadPath kind) {
    switch (kind) {
      case BadPath::kDirectory: {
        const std::string path = dir_.Path("folder.bin");
        EXPECT_TRUE(std::filesystem::create_directory(platform::PathFromUtf8(path)));
        return path;
      }
#ifdef _WIN32
      case BadPath::kFifo:
        return "\\\\.\\pipe\\korrin-fault-matrix.bin";
      case BadPath::kDeviceNode:
        // The null device by its reserved name, in the scratch folder.
        return dir_.Path("nul.bin");
#else
      case BadPath::kFifo: {
        const std::string path = dir_.Path("pipe.bin");
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
      }
      case BadPath::kDeviceNode: {
        // A node of its own that names the null device: opening it could
        // never block or do harm, and it is a device all the same.
        const std::string path = dir_.Path("node.bin");
        if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return "/dev/null";
        return path;
      }
#endif
      case BadPath::kUnreadable: {
        const std::string path = dir_.Path("locked.bin");
        std::string error;
        EXPECT_TRUE(sim::WriteImageFile(path, GoodRecipe(), &error)) << error;
#ifndef _WIN32
        EXPECT_EQ(::chmod(path.c_str(), 0200), 0);
#endif
        return path;
      }
      case BadPath::kEmpty: {
        const std::string path = dir_.Path("empty.bin");
        std::ofstream(platform::PathFromUtf8(path), std::ios::binary).close();
        return path;
      }
      case BadPath::kSeveralGigabytes: {
        const std::string path = dir_.Path("huge.bin");
        EXPECT_TRUE(SetSparseLength(path, std::uint64_t{5} << 30));  // sparse: no disk is used
        return path;
      }
    }
    return {};
  }
};

TEST_P(BadPathTest, RefusedClearlyWithoutBlockingOrSendingAnything) {
  const BadPathCase& c = GetParam();
  const std::string path = Make(c.path);
  ASSERT_FALSE(HasFailure());
  std::optional<KeptFromReading> unprivileged;
  if (c.path == BadPath::kUnreadable) {
    unprivileged.emplace(path);
    // Without this the row would test nothing.
    ASSERT_TRUE(unprivileged->works()) << "this thread can still open the file for reading";
  }
  largestRequest = 0;

  if (c.entry == Entry::kBrowse) {
    Browse(path);
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    EXPECT_EQ(dialog_->m_strImagePath, goodImage_) << "the refused path was taken";
    EXPECT_EQ(g_Comm.m_strFilePath, goodImage_);
    EXPECT_LT(largestRequest.load(), std::size_t{64} << 20);
    unprivileged.reset();
    ExpectRecovered();
    return;
  }

  // The path reaches the transfer as a typed path would.
  UseImage(path);
  const std::size_t from = LogSize();
  auto device = NewDevice(kFaultyBootloader, kFaultyFirmware);
  PlugAndTick(device);
  ASSERT_TRUE(FinishDevice(device, from));
  unprivileged.reset();
  EXPECT_EQ(LogSince(from), Join({FaultyAttach(), {kFailedLine}, kRemovalLines}));
  // Only the version request went out: no image info, no data.
  EXPECT_EQ(device->bootloader().ReportsReceived(), 1u);
  EXPECT_LT(largestRequest.load(), std::size_t{64} << 20);
  EXPECT_TRUE(messages_.empty());

  UseImage(goodImage_);
  ExpectRecovered();
}

#ifdef _WIN32
#define KORRIN_UNREADABLE "written_by_another_program"
#else
#define KORRIN_UNREADABLE "no_read_permission"
#endif
const BadPathCase kBadPaths[] = {
    {"browse_directory", BadPath::kDirectory, Entry::kBrowse, kCannotOpen},
    {"browse_fifo", BadPath::kFifo, Entry::kBrowse, kCannotOpen},
    {"browse_device_node", BadPath::kDeviceNode, Entry::kBrowse, kCannotOpen},
    {"browse_" KORRIN_UNREADABLE, BadPath::kUnreadable, Entry::kBrowse, kCannotOpen},
    {"browse_empty_file", BadPath::kEmpty, Entry::kBrowse, kNotAnImage},
    {"browse_several_gigabytes", BadPath::kSeveralGigabytes, Entry::kBrowse, kNotAnImage},
    {"attach_directory", BadPath::kDirectory, Entry::kAttach, nullptr},
    {"attach_fifo", BadPath::kFifo, Entry::kAttach, nullptr},
    {"attach_device_node", BadPath::kDeviceNode, Entry::kAttach, nullptr},
    {"attach_" KORRIN_UNREADABLE, BadPath::kUnreadable, Entry::kAttach, nullptr},
    {"attach_empty_file", BadPath::kEmpty, Entry::kAttach, nullptr},
    {"attach_several_gigabytes", BadPath::kSeveralGigabytes, Entry::kAttach, nullptr},
};
#undef KORRIN_UNREADABLE

INSTANTIATE_TEST_SUITE_P(Paths, BadPathTest, ::testing::ValuesIn(kBadPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::testing
