// A whole transfer through the real announcement, worker and handlers,
// against the simulated device: what the device receives, what the worker
// posts, and what the window makes of it.
#include <gtest/gtest.h>

#include <ostream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "transfer_fixture.h"

namespace korrin::testing {
namespace {

using sim::DataFrameSeen;

// Command bytes as CommandFrames reads them from byte 4 of an outgoing command report. kImageInfo
// is the first command frame of a transfer. kFinish goes out twice after the data, with value 0
// for the end and 3 for the CRC request, as the expected lists below show.
constexpr int kImageInfo = 0x80;
constexpr int kFinish = 0x82;

// ------------------------------------------------------------ the frames

struct FramesCase {
  // gtest prints this name in place of the raw parameter, so a failing case is named by it; the
  // lambda passed to INSTANTIATE_TEST_SUITE_P also makes it the test's suffix.
  const char* name;
  friend void PrintTo(const FramesCase& c, std::ostream* out) { *out << c.name; }
  std::uint32_t payload;
  // Expected data frames as (address, length): block k sits at address 63 × k and holds at most
  // 4032 bytes.
  std::vector<DataFrameSeen> frames;
};

class TransferFramesTest : public TransferTest, public ::testing::WithParamInterface<FramesCase> {};

TEST_P(TransferFramesTest, DeviceReceivesEveryBlockAtItsAddressAndGivesAGoodVerdict) {
  UseImage(GetParam().payload, {1, 10});
  auto device = Attach();
  RunTransfer();

  // 0 is the announcement's success result; the refused images further down expect -1.
  EXPECT_EQ(announceResult_, 0);
  EXPECT_EQ(device->bootloader().DataFramesSeen(), GetParam().frames);
  // The device's reassembled payload must equal, byte for byte, what MakePayload produced from the
  // same seed as the written image.
  EXPECT_EQ(device->bootloader().Payload(), payload_);
  EXPECT_TRUE(device->bootloader().ProtocolErrorTexts().empty());
  EXPECT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});
  // Image info, then (after the data) the end, the CRC request and the read.
  EXPECT_EQ(CommandFrames(*device), (std::vector<std::pair<int, int>>{{kImageInfo, 16}, {kFinish, 0}, {kFinish, 3}, {0x00, 4}}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"Update firmware successfully", "CRC check OK",
                                             "Current Firmware Version: 1.10"}));
  EXPECT_EQ(g_pProgramThread->ExitCode(), kTransferWritten);
  // A finished transfer leaves the bar at 0 and disabled, ready for the next device.
  EXPECT_EQ(dialog_->m_Progress.GetPos(), 0);
  EXPECT_FALSE(dialog_->m_Progress.IsWindowEnabled());
}

// The block count is payload / 4032 + 1, so whole blocks get a trailing empty block: 8064 bytes
// gives three frames, the last {126, 0}. 10000 gives 4032, 4032 and 10000 − 8064 = 1936. An empty
// payload still sends one empty frame at address 0.
INSTANTIATE_TEST_SUITE_P(
    Payloads, TransferFramesTest,
    ::testing::Values(FramesCase{"one_block_and_an_empty_one", 4032, {{0, 4032}, {63, 0}}},
                      FramesCase{"two_blocks_and_an_empty_one", 8064, {{0, 4032}, {63, 4032}, {126, 0}}},
                      FramesCase{"short_last_block", 10000, {{0, 4032}, {63, 4032}, {126, 1936}}},
                      FramesCase{"header_only_one_empty_block", 0, {{0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- the progress

struct SequenceCase {
  const char* name;
  friend void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }
  std::uint32_t payload;
  std::vector<WPARAM> values;
};

class ProgressPostedTest : public TransferTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ProgressPostedTest, WorkerPostsTheExactSequence) {
  UseImage(GetParam().payload);
  auto device = Attach();
  RunTransfer();
  EXPECT_EQ(ProgressValues(), GetParam().values);
  // Every recorded entry must be a written-block progress, so any FailedBlock or TransferFailed
  // entry fails here, not only a wrong value.
  for (const Posted& p : posted_) EXPECT_EQ(p, Progress(p.wParam)) << "every block was written";
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().front(), "Update firmware successfully");
}

// In these expectations block 0 ends at 0, and block k of n ends at k × 100 / (n − 1), preceded by
// that value less 5. For example, three blocks give 0, then 45 and 50, then 95 and 100. A single
// block posts only 95 and then 100.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ProgressPostedTest,
    ::testing::Values(SequenceCase{"one", 100, {95, 100}},
                      SequenceCase{"two", 5000, {0, 95, 100}},
                      SequenceCase{"three", 8064, {0, 45, 50, 95, 100}},
                      SequenceCase{"eleven", 10 * 4032 + 100,
                                   {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// With 101 blocks, block k ends at k, and the value less 5 is posted before it only when above 0.
// Blocks 0 to 5 post one value each and blocks 6 to 100 post two, so 6 + 190 = 196 = 101 + 95. The
// bar steps back, for example 5, then 1 before 6.
TEST_F(TransferTest, HundredAndOneBlocksStepTheBarBackBeforeEachWrite) {
  UseImage(100 * 4032 + 7);
  auto device = Attach();
  RunTransfer();
  const auto values = ProgressValues();
  const std::vector<WPARAM> head{0, 1, 2, 3, 4, 5, 1, 6, 2, 7, 3, 8};
  const std::vector<WPARAM> tail{94, 99, 95, 100};
  ASSERT_EQ(values.size(), 101u + 95u);
  EXPECT_EQ(std::vector<WPARAM>(values.begin(), values.begin() + head.size()), head);
  EXPECT_EQ(std::vector<WPARAM>(values.end() - tail.size(), values.end()), tail);
  EXPECT_EQ(device->bootloader().DataFramesSeen().size(), 101u);
  EXPECT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});
}

// 4197311 = 1040 × 4032 + 4031, so there are 1040 full blocks and one of 4031 bytes. The last sits
// at 63 × 1040 = 65520; one more block would need 65583, past 65535.
TEST_F(TransferTest, LargestImageEndsAtTheLastSixteenBitAddress) {
  UseImage(4197311);  // 1041 blocks, the last 4031 bytes long
  auto device = Attach();
  RunTransfer();
  const auto frames = device->bootloader().DataFramesSeen();
  ASSERT_EQ(frames.size(), 1041u);
  EXPECT_EQ(frames.back(), (DataFrameSeen{65520, 4031}));
  EXPECT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});
  EXPECT_EQ(ProgressValues().back(), 100u);
}

// ----------------------------------------------------------- the failures

struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
  std::uint32_t payload;
  std::uint32_t failingWrite;  // 1 is the image info, 2 the first block
  std::vector<Posted> posted;
  // Data frames the device accepted before the failing write.
  std::size_t framesSeen;
};

class BlockFailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BlockFailureTest, FailedBlockEndsTheTransferAsAFailure) {
  UseImage(GetParam().payload);
  sim::DeviceConfig config;
  config.faults.failWrites = {GetParam().failingWrite};
  auto device = Attach(config);
  RunTransfer();

  // The failing block is posted with the value it would have reached, marked as a failed block,
  // then WM_TRANSFER_FAILED follows; earlier values are posted as usual.
  EXPECT_EQ(posted_, GetParam().posted);
  EXPECT_EQ(device->bootloader().DataFramesSeen().size(), GetParam().framesSeen);
  EXPECT_EQ(g_pProgramThread->ExitCode(), kTransferFailed);
  EXPECT_EQ(Log(), std::vector<std::string>{"Update firmware failed"});
  // Neither the end command nor the CRC request goes out.
  EXPECT_EQ(CommandFrames(*device), (std::vector<std::pair<int, int>>{{kImageInfo, 16}}));
  EXPECT_EQ(dialog_->m_Progress.GetPos(), 0);
  EXPECT_FALSE(dialog_->m_Progress.IsWindowEnabled());
}

// 8064 bytes make three blocks. Write 2 is block 0, so nothing was accepted. Write 4 is block 2,
// which comes after 0, 45, 50 and its own 95, so two frames were taken and the failure carries
// 100.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockFailureTest,
    ::testing::Values(FailureCase{"first_block", 8064, 2, {FailedBlock(0), TransferFailed()}, 0},
                      FailureCase{"last_block", 8064, 4,
                                  {Progress(0), Progress(45), Progress(50), Progress(95), FailedBlock(100),
                                   TransferFailed()},
                                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative verdict still logs the success line first. The version line shows what the device
// reports, here its configured 1.0 rather than the image's 3.4.
TEST_F(TransferTest, NegativeVerdictIsReportedAfterTheSuccessLine) {
  UseImage(10000, {3, 4});
  sim::DeviceConfig config;
  config.bootloader.firmware = {1, 0};
  config.bootloader.negativeVerdict = true;
  auto device = Attach(config);
  RunTransfer();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Update firmware successfully", "CRC check failed",
                                             "Current Firmware Version: 1.0"}));
}

TEST_F(TransferTest, SecondHundredOnlyMovesTheBar) {
  UseImage(5000);
  auto device = Attach();
  RunTransfer();
  // Snapshots taken after a finished transfer, to show that a repeated 100 changes neither the log
  // nor what the device received.
  const auto log = Log();
  const auto reports = device->bootloader().ReportsReceived();
  ASSERT_EQ(log.size(), 3u);

  // SendMessage runs the handler synchronously, so the checks right after it already see its
  // effect.
  dialog_->SendMessage(WM_UPDATE_PROGRESS, 100, kProgressWritten);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(device->bootloader().ReportsReceived(), reports) << "nothing more goes to the device";
  EXPECT_EQ(dialog_->m_Progress.GetPos(), 100);
  // Later messages of any value still move the (disabled) bar.
  dialog_->SendMessage(WM_UPDATE_PROGRESS, 37, kProgressWritten);
  EXPECT_EQ(dialog_->m_Progress.GetPos(), 37);
}

TEST_F(TransferTest, HandlerCompletesOnlyAtHundredWrittenBlocks) {
  // No transfer runs in this test; the handler is driven directly with messages against an
  // attached device.
  auto device = Attach();
  struct Step {
    WPARAM value;
    LPARAM kind;
    std::size_t logLines;
  };
  // 99 moves the bar; a failed block's 100 moves it too but completes nothing.
  for (const Step& step : {Step{99, kProgressWritten, 0}, Step{100, kProgressFailedBlock, 0}}) {
    dialog_->SendMessage(WM_UPDATE_PROGRESS, step.value, step.kind);
    EXPECT_EQ(dialog_->m_Progress.GetPos(), static_cast<int>(step.value));
    EXPECT_EQ(Log().size(), step.logLines);
  }
  // Neither message reaches the device or marks the update done.
  EXPECT_EQ(device->bootloader().ReportsReceived(), 0u);
  EXPECT_FALSE(g_bUpdateDone);
}

// The handler reads wParam as a signed number: 100 and more completes the
// update (once), below 100 only moves the bar. The worker never posts more
// than 100, so these come from the window system's side only.
struct PercentageCase {
  const char* name;
  friend void PrintTo(const PercentageCase& c, std::ostream* out) { *out << c.name; }
  WPARAM value;
  bool completes;
};

class PercentageReadingTest : public TransferTest, public ::testing::WithParamInterface<PercentageCase> {};

TEST_P(PercentageReadingTest, HundredOrMoreCompletesOnceAndLessOnlyMovesTheBar) {
  sim::DeviceConfig config;
  config.bootloader.firmware = {3, 4};
  config.bootloader.negativeVerdict = true;
  auto device = Attach(config);

  // This test never announces, so the command frames checked below hold only what the completion
  // itself sends.
  dialog_->SendMessage(WM_UPDATE_PROGRESS, GetParam().value, kProgressWritten);
  // Once more: a completion runs once per transfer.
  dialog_->SendMessage(WM_UPDATE_PROGRESS, GetParam().value, kProgressWritten);

  if (GetParam().completes) {
    EXPECT_EQ(Log(), (std::vector<std::string>{"Update firmware successfully", "CRC check failed",
                                               "Current Firmware Version: 3.4"}));
    // The end command, the CRC request and the version request, once each.
    EXPECT_EQ(CommandFrames(*device), (std::vector<std::pair<int, int>>{{kFinish, 0}, {kFinish, 3}, {0x00, 4}}));
    EXPECT_TRUE(g_bUpdateDone);
    // The second message moved the (disabled) bar to its top again.
    EXPECT_EQ(dialog_->m_Progress.GetPos(), 100);
    EXPECT_FALSE(dialog_->m_Progress.IsWindowEnabled());
  } else {
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(device->bootloader().ReportsReceived(), 0u);
    EXPECT_FALSE(g_bUpdateDone);
    EXPECT_EQ(dialog_->m_Progress.GetPos(), 0) << "a negative position stops at the bottom of the range";
    EXPECT_TRUE(dialog_->m_Progress.IsWindowEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PercentageReadingTest,
    ::testing::Values(PercentageCase{"hundred", 100, true}, PercentageCase{"hundred_and_one", 101, true},
                      PercentageCase{"two_hundred_and_fifty_five", 255, true},
                      PercentageCase{"largest_positive_when_signed", 0x7FFFFFFF, true},
                      PercentageCase{"minus_one_when_signed", 0xFFFFFFFF, false},
                      PercentageCase{"most_negative_when_signed", 0x80000000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, FailureIsReportedOncePerTransfer) {
  Attach();
  // Two failure messages in a row give one log line, and a later 100 adds no success line.
  dialog_->SendMessage(WM_TRANSFER_FAILED, 0, 0);
  dialog_->SendMessage(WM_TRANSFER_FAILED, 0, 0);
  dialog_->SendMessage(WM_UPDATE_PROGRESS, 100, kProgressWritten);  // too late to count as a success
  EXPECT_EQ(Log(), std::vector<std::string>{"Update firmware failed"});
}

TEST_F(TransferTest, EarlierWorkersQueuedFailureDoesNotEndTheNextTransfer) {
  UseImage(10 * 4032);
  auto first = Attach();
  StartHeldTransfer();
  // The device goes while a block is under way; the worker fails by itself
  // and ends, and its failure is still queued when the next device comes.
  ASSERT_TRUE(bus_->Unplug(first));
  backend_->gate().Open();
  // Spins on the worker's state without handling messages, so what the first worker posted stays
  // queued until the second transfer's Drain. The 30 s bound is real time.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_pProgramThread->Finished() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  ASSERT_TRUE(g_pProgramThread->Finished());
  ASSERT_EQ(g_pProgramThread->ExitCode(), kTransferFailed);

  // Attach clears g_bUpdateDone again; the stale failure is then handled during the new transfer,
  // yet the log shows only the new transfer's lines.
  auto second = Attach();
  RunTransfer();
  EXPECT_EQ(second->bootloader().Verdicts(), std::vector<bool>{true});
  EXPECT_EQ(Log(), (std::vector<std::string>{"Update firmware successfully", "CRC check OK",
                                             "Current Firmware Version: 1.10"}));
  ASSERT_FALSE(posted_.empty());
  EXPECT_EQ(posted_.front(), FailedBlock(0)) << "the earlier worker did post its failure";
}

TEST_F(TransferTest, WorkerStoppedDuringABlockPostsNothingMore) {
  UseImage(10 * 4032);
  Attach();
  StartHeldTransfer();
  dialog_->StopTransfer();  // the gate lets a worker go when it is asked to stop
  // The stop request releases the held worker, which ends without posting, so Drain finds nothing
  // for the handlers.
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(Log().empty());
}

// ------------------------------------------------------- images that fail

struct BadImageCase {
  const char* name;
  friend void PrintTo(const BadImageCase& c, std::ostream* out) { *out << c.name; }
  std::vector<std::uint8_t> bytes;  // empty with `missing`
  bool missing;
};

class BadImageTest : public TransferTest, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImageTest, NothingIsSentAndTheTransferFails) {
  // The missing case names a file that is never written; the other writes 100 bytes of value 1.
  const std::string path = GetParam().missing ? dir_.Path("gone.bin") : dir_.Write("bad.bin", GetParam().bytes);
  UsePath(path);
  auto device = Attach();
  RunTransfer();
  EXPECT_EQ(announceResult_, -1);
  EXPECT_EQ(device->bootloader().ReportsReceived(), 0u);
  // The worker still starts, but it posts only WM_TRANSFER_FAILED, with no block progress.
  EXPECT_EQ(posted_, std::vector<Posted>{TransferFailed()});
  EXPECT_EQ(g_pProgramThread->ExitCode(), kTransferFailed);
  EXPECT_EQ(Log(), std::vector<std::string>{"Update firmware failed"});
}

INSTANTIATE_TEST_SUITE_P(Images, BadImageTest,
                         ::testing::Values(BadImageCase{"missing", {}, true},
                                           BadImageCase{"shorter_than_header", std::vector<std::uint8_t>(100, 1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1041 × 4032 bytes makes 1042 blocks, the last one empty at 63 × 1041 = 65583. The announcement
// refuses the image, and the worker, started anyway, posts only the failure.
TEST_F(TransferTest, OversizeImageIsRefusedBeforeAnyBlockGoesOut) {
  // One byte more payload than 1041 blocks can address.
  UseImage(1041 * 4032);
  auto device = Attach();
  RunTransfer();
  EXPECT_EQ(announceResult_, -1);
  EXPECT_EQ(device->bootloader().ReportsReceived(), 0u);
  EXPECT_EQ(posted_, std::vector<Posted>{TransferFailed()});
}

TEST_F(TransferTest, WorkerReadsTheTransferPathNotTheTypedOne) {
  // The announcement opens the window's path, the worker g_Comm's.
  const std::string announced = UseImage(5000, {1, 10}, "announced.bin");
  // The second UseImage points both g_Comm's path and payload_ at streamed.bin. The window's path
  // is then put back to announced.bin, a valid image, so the announcement succeeds while the
  // device receives the streamed payload.
  const std::string streamed = UseImage(9000, {2, 0}, "streamed.bin");
  dialog_->m_strImagePath = announced;
  auto device = Attach();
  RunTransfer();
  EXPECT_EQ(announceResult_, 0);
  EXPECT_EQ(device->bootloader().Payload(), payload_) << "the payload of " << streamed;
}

TEST_F(TransferTest, PathTypedDuringTheTransferIsTakenAtCompletionNotStreamed) {
  const std::string sent = UseImage(10 * 4032);
  auto device = Attach();
  StartHeldTransfer();
  // The operator types into both boxes while the blocks go out.
  const std::string typed = dir_.Path("typed.bin");
  const int end = static_cast<int>(typed.size());
  // Simulates the operator typing; the dialog's members change only when something takes the
  // boxes' contents.
  static_cast<window::EditModel*>(dialog_->window()->Control(IDC_FILE_PATH))->OperatorEdited(typed, {end, end});
  static_cast<window::EditModel*>(dialog_->window()->Control(IDC_FW_VERSION))->OperatorEdited("9.9", {3, 3});
  EXPECT_EQ(dialog_->m_strImagePath, sent) << "nothing took the boxes yet";

  backend_->gate().Open();
  ASSERT_TRUE(FinishTransfer());

  EXPECT_EQ(Log(), (std::vector<std::string>{"Update firmware successfully", "CRC check OK",
                                             "Current Firmware Version: 1.10"}));
  EXPECT_EQ(device->bootloader().Payload(), payload_) << "the image that was sent is the one chosen before";
  // The completion took what the boxes show; the transfer's path is only
  // ever set at the end of Browse, so a cancelled Browse hands it over.
  EXPECT_EQ(dialog_->m_strImagePath, typed);
  EXPECT_EQ(dialog_->m_strImageVersion, "9.9");
  EXPECT_EQ(g_Comm.m_strFilePath, sent);
  // With no choice queued in choices_, Browse ends cancelled and shows no message box, yet it
  // copies the window's path into g_Comm.
  dialog_->OnBrowse();  // cancelled
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(g_Comm.m_strFilePath, typed);
}

// ------------------------------------------------------- the announcement

struct RetryCase {
  const char* name;
  friend void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }
  // Leading writes that fail; each announcement attempt is one write.
  std::uint32_t failedAnnouncements;
  std::uint32_t announcements;
  int rescans;
};

class AnnounceRetryTest : public TransferTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(AnnounceRetryTest, RetryIsBoundedAndNeverAttachesAgain) {
  UseImage(5000);
  sim::DeviceConfig config;
  // failWrites counts writes from 1, so this fails exactly the first N announcement attempts.
  for (std::uint32_t n = 1; n <= GetParam().failedAnnouncements; ++n) config.faults.failWrites.insert(n);
  auto device = Attach(config);
  const std::size_t handlesBefore = hid::System().OpenHandleCount();
  const int scansBefore = backend_->enumerations();

  // Attempts stop at four, with a rescan before each retry. One failure gives 2 writes and 1
  // rescan; four or more give 4 writes and 3 rescans. AnnounceImage returns 0 in every case here.
  EXPECT_EQ(dialog_->AnnounceImage(), 0);

  EXPECT_EQ(device->writes(), GetParam().announcements);
  EXPECT_EQ(backend_->enumerations() - scansBefore, GetParam().rescans);
  EXPECT_EQ(hid::System().OpenHandleCount(), handlesBefore) << "the rescan opened the device again";
  EXPECT_EQ(g_pProgramThread, nullptr) << "the rescan started a transfer";
  EXPECT_TRUE(Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, AnnounceRetryTest,
                         ::testing::Values(RetryCase{"first_try", 0, 1, 0}, RetryCase{"second_try", 1, 2, 1},
                                           RetryCase{"last_try", 3, 4, 3}, RetryCase{"used_up", 4, 4, 3},
                                           RetryCase{"device_never_takes_it", 100, 4, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- closing while sending

TEST_F(TransferTest, ClosingTheWindowStopsTheWorkerAtItsNextBlock) {
  UseImage(10 * 4032);  // eleven blocks
  auto device = Attach();
  StartHeldTransfer();  // the worker is inside its first block

  // Destroying the window and then the dialog object stops and joins the worker, which is held
  // inside block 0.
  dialog_->DestroyWindow();
  dialog_.reset();  // asks the worker to stop and joins it

  EXPECT_EQ(g_pProgramThread, nullptr);
  EXPECT_EQ(device->bootloader().DataFramesSeen().size(), 1u) << "only the block under way went out";
  // No end command or CRC request follows the image info.
  EXPECT_TRUE(CommandFrames(*device) == (std::vector<std::pair<int, int>>{{kImageInfo, 16}}));
}

TEST_F(TransferTest, BrowsingTheImageBeingSentCannotOpenIt) {
  const std::string path = UseImage(10 * 4032, {4, 2});
  // UpdateData(FALSE) copies the member into the version box, so a changed value afterwards shows
  // that Browse read an image.
  dialog_->m_strImageVersion = "1.0";
  (void)dialog_->UpdateData(FALSE);
  auto device = Attach();
  StartHeldTransfer();

  choices_.push_back(path);
  // While the worker holds the image, Browse reports that it cannot open it and leaves the version
  // as it was.
  dialog_->OnBrowse();
  EXPECT_EQ(messages_, std::vector<std::string>{"Cannot open the file"});
  EXPECT_EQ(dialog_->m_strImageVersion, "1.0");

  backend_->gate().Open();
  ASSERT_TRUE(FinishTransfer());
  EXPECT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});
  // Once the worker has ended the image is free again.
  choices_.push_back(path);
  // Once the worker has ended, Browse reads the image's version 4.2 and shows no further message.
  dialog_->OnBrowse();
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(dialog_->m_strImageVersion, "4.2");
}

TEST_F(TransferTest, StartingAgainEndsTheEarlierWorkerFirst) {
  UseImage(10 * 4032);
  auto first = Attach();
  StartHeldTransfer();
  // A second start stops and joins the first worker before it starts anew.
  ASSERT_TRUE(StartTransfer(*dialog_));
  backend_->gate().Open();
  ASSERT_TRUE(FinishTransfer());
  // FinishTransfer waits on the current g_pProgramThread, so this exit code is the second
  // worker's.
  EXPECT_EQ(g_pProgramThread->ExitCode(), kTransferWritten);
  // The first worker sent the block it was in and no more; the second sent all.
  EXPECT_EQ(first->bootloader().DataFramesSeen().size(), 1u + 11u);
}

}  // namespace
}  // namespace korrin::testing
