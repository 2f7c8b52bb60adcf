// The console's progress: the line drawn on a terminal, the pacing of what
// is shown, and the report fed by a real transfer on the simulated bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../programming/transfer_fixture.h"
#include "../support/scratch_dir.h"
#include "console/progress.h"
#include "console/progress_report.h"
#include "console/terminal_line.h"

namespace korrin::testing {
namespace {

using namespace std::chrono_literals;
using console::Clock;
using console::TransferProgress;

const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// ------------------------------------------------------------ the line

struct LineCase {
  const char* name;
  friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
  std::optional<std::string> port;
  int percent;
  std::uint32_t sent, blocks;
  std::uint64_t bytesSent, payload;
  std::chrono::milliseconds elapsed;
  std::size_t width;
  std::string line;
};

class ProgressLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, RendersTheState) {
  const LineCase& c = GetParam();
  TransferProgress state{c.port, c.percent, c.sent, c.blocks, c.bytesSent, c.payload, kT0};
  EXPECT_EQ(console::RenderProgressLine(state, kT0 + c.elapsed, c.width), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    States, ProgressLineTest,
    ::testing::Values(
        // Nothing sent yet: no rate, so no time left either.
        LineCase{"start_unbound", std::nullopt, 0, 0, 1041, 0, 4197311, 0ms, 0,
                 "[....................]   0%  0/1041 blocks  0 B/s  --:-- left"},
        // 520 blocks in 33.28 s at 64 ms each: the other 521 take 33.344 s.
        LineCase{"half_bound", "usb-0000:00:14.0-2.1", 50, 520, 1041, 520 * 4032, 4197311, 33280ms, 0,
                 "usb-0000:00:14.0-2.1  [##########..........]  50%  520/1041 blocks  63.0 kB/s  0:34 left"},
        // The bar steps back 5 before each write: the line shows what the bar shows.
        LineCase{"bar_stepped_back", "p1", 45, 521, 1041, 521 * 4032, 4197311, 33344ms, 0,
                 "p1  [#########...........]  45%  521/1041 blocks  63.0 kB/s  0:34 left"},
        LineCase{"done", "p1", 100, 3, 3, 10000, 10000, 4ms, 0,
                 "p1  [####################] 100%  3/3 blocks  2.5 MB/s  0:00 left"},
        LineCase{"hours_left", std::nullopt, 0, 1, 1041, 4032, 4197311, 4000ms, 0,
                 "[....................]   0%  1/1041 blocks  1.0 kB/s  1:09:20 left"},
        LineCase{"cut_to_the_width", "p1", 50, 520, 1041, 520 * 4032, 4197311, 33280ms, 30,
                 "p1  [##########..........]  50"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the pacer

TEST(ProgressPacerTest, AtMostOncePerGapButAlwaysBothEnds) {
  struct Step {
    int ms;
    int percent;
    bool admitted;
  };
  const std::vector<Step> steps{
      {0, 0, true},      // the start
      {10, 0, false},    // 0 again, once is enough
      {100, 3, false},   // within the gap
      {249, 5, false},
      {250, 6, true},    // a whole gap after the last
      {300, 7, false},
      {400, 100, true},  // the end, however soon
      {410, 100, false},
      {700, 100, true},  // a later 100 only after a gap
  };
  console::ProgressPacer pacer(250ms);
  for (const Step& step : steps)
    EXPECT_EQ(pacer.Admit(step.percent, kT0 + std::chrono::milliseconds(step.ms)), step.admitted)
        << "at " << step.ms << " ms, " << step.percent << "%";
  pacer.Reset();
  EXPECT_TRUE(pacer.Admit(0, kT0 + 701ms)) << "a new transfer starts again at 0";
  EXPECT_TRUE(pacer.Admit(100, kT0 + 702ms));
}

// ------------------------------------------------------------ the terminal

// What was written to a stream, read back: a file of its own in a scratch
// folder, which every system has (a memory stream is POSIX's only).
class Captured {
 public:
  Captured() : path_(dir_.Path("stream")), file_(std::fopen(path_.c_str(), "w+b")) {}
  ~Captured() {
    if (file_) std::fclose(file_);
  }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ScratchDir dir_{"korrin-progress"};
  std::string path_;
  std::FILE* file_;
};

struct TerminalLineCase {
  const char* name;
  console::TerminalLine::Clearing clearing;
  const char* expected;
};

class TerminalLineTest : public ::testing::TestWithParam<TerminalLineCase> {};

TEST_P(TerminalLineTest, RedrawsOverItselfAndErasesOnlyWhatItDrew) {
  Captured out;
  console::TerminalLine line(out.file(), GetParam().clearing);
  line.Erase();
  EXPECT_EQ(out.Text(), "") << "nothing drawn, nothing to erase";
  line.Show("long line");
  line.Show("short");
  line.Show("\xc3\xa4" "bc");  // three columns in four bytes
  line.Erase();
  line.Erase();
  // A terminal shows "short" over "long line" with no "line" left behind,
  // then a shorter text of two-byte and one-byte characters over that, then
  // an empty line with the cursor at its start.
  EXPECT_EQ(out.Text(), GetParam().expected);
  EXPECT_FALSE(line.Shown());
}

INSTANTIATE_TEST_SUITE_P(
    Clearing, TerminalLineTest,
    ::testing::Values(
        TerminalLineCase{"escape", console::TerminalLine::Clearing::kEscape,
                         "\rlong line\x1b[K\rshort\x1b[K\r\xc3\xa4" "bc\x1b[K\r\x1b[K"},
        TerminalLineCase{"spaces", console::TerminalLine::Clearing::kSpaces,
                         "\rlong line\rshort    \r\xc3\xa4" "bc  \r   \r"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ on the bus

class ProgressReportTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // Every report on a full-speed bus takes its time; here the virtual
    // clock is moved on by each bar position the window handles.
    watch_ = [this](UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_UPDATE_PROGRESS && lParam != kTransferStarting) clock_->Sleep(40ms);
      if (report_) report_->Message(message, wParam, lParam);
    };
  }

  void MakeReport(std::uint32_t blocks, std::uint64_t payload, std::FILE* terminal) {
    console::ProgressReport::Options options;
    options.port = "usb-1-2";
    options.blocks = blocks;
    options.payloadBytes = payload;
    options.terminal = terminal;
    options.json = [this](const console::JsonObject& event) {
      events_.push_back(event);
      times_.push_back(clock_->Now());
    };
    report_.emplace(std::move(options));
  }

  std::optional<console::ProgressReport> report_;
  std::vector<console::JsonObject> events_;
  std::vector<Clock::time_point> times_;
};

TEST_F(ProgressReportTest, JsonEventsArePacedAndCarryBothEndsOfARealTransfer) {
  constexpr std::uint32_t kPayload = 40 * 4032 + 100;  // 41 blocks
  UseImage(kPayload);
  MakeReport(41, kPayload, nullptr);
  auto device = Attach();
  RunTransfer();
  ASSERT_EQ(device->bootloader().Verdicts(), std::vector<bool>{true});

  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front().Integer("percent"), 0);
  EXPECT_EQ(events_.front().Integer("blocks_sent"), 0);
  EXPECT_EQ(events_.back().Integer("percent"), 100);
  EXPECT_EQ(events_.back().Integer("blocks_sent"), 41);
  EXPECT_EQ(events_.back().Integer("bytes_sent"), kPayload);
  EXPECT_EQ(events_.back().Integer("seconds_left"), 0);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].String("event"), "progress");
    EXPECT_EQ(events_[i].Integer("blocks"), 41);
    EXPECT_EQ(events_[i].Integer("payload_bytes"), kPayload);
    if (i == 0) continue;
    EXPECT_GE(events_[i].Integer("blocks_sent"), events_[i - 1].Integer("blocks_sent"));
    // The end goes out whenever it comes; every other event a quarter second apart.
    if (i + 1 < events_.size()) {
      EXPECT_GE(times_[i] - times_[i - 1], 250ms) << "event " << i;
    }
  }
  // 41 blocks, 81 bar positions at 40 ms: 3.24 s, so about 13 events.
  EXPECT_LE(events_.size(), 3.24 * 4 + 2);
  EXPECT_GE(events_.size(), 3.24 * 4 - 1);
}

TEST_F(ProgressReportTest, BlocksCountedFromTheBarMatchTheDevicesFrames) {
  // The bar alone cannot say how many blocks went out: with 101 blocks it
  // reads 0 1 2 3 4 5 1 6 2 7 ... Each count is checked against the frames
  // the device has received by then.
  constexpr std::uint32_t kPayload = 100 * 4032 + 7;
  UseImage(kPayload);
  console::ProgressReport::Options options;
  options.blocks = 101;
  options.payloadBytes = kPayload;
  std::vector<int> counted;
  options.json = [&counted](const console::JsonObject& event) { counted.push_back(*event.Integer("blocks_sent")); };
  report_.emplace(std::move(options));
  auto device = Attach();
  watch_ = [this, &counted, &device](UINT message, WPARAM wParam, LPARAM lParam) {
    clock_->Sleep(300ms);  // a whole gap: every position is an event
    const std::size_t before = counted.size();
    report_->Message(message, wParam, lParam);
    // The worker posts a block's after-position once the block is at the
    // device; the device may be ahead (the worker runs on), never behind.
    if (counted.size() > before) {
      EXPECT_LE(static_cast<std::size_t>(counted.back()), device->bootloader().DataFramesSeen().size());
    }
  };
  RunTransfer();
  ASSERT_EQ(counted.size(), 1u + 101u + 95u) << "the start and every bar position";
  EXPECT_EQ(counted.front(), 0);
  EXPECT_EQ(counted.back(), 101);
  // The before-positions repeat the count, each after-position adds one.
  int increments = 0;
  for (std::size_t i = 1; i < counted.size(); ++i) {
    EXPECT_GE(counted[i] - counted[i - 1], 0);
    EXPECT_LE(counted[i] - counted[i - 1], 1);
    increments += counted[i] - counted[i - 1];
  }
  EXPECT_EQ(increments, 101);
}

TEST_F(ProgressReportTest, TerminalLineFollowsTheTransferAndStopsAtItsEnd) {
  constexpr std::uint32_t kPayload = 2 * 4032 + 1936;  // 3 blocks
  UseImage(kPayload);
  Captured terminal;
  MakeReport(3, kPayload, terminal.file());
  auto device = Attach();
  RunTransfer();
  std::string text = terminal.Text();
  // The last drawing is the whole bar, every block, at 40 ms per position.
  const std::string last = "\rusb-1-2  [####################] 100%  3/3 blocks";
  ASSERT_NE(text.rfind(last), std::string::npos) << text;
  EXPECT_EQ(text.rfind('\r'), text.rfind(last)) << text;
  EXPECT_EQ(text.find("\r\x1b[K"), std::string::npos) << "nothing was erased yet";
  EXPECT_EQ(text.rfind("\rusb-1-2  [....................]   0%  0/3 blocks  0 B/s  --:-- left\x1b[K", 0), 0u)
      << "the first drawing, at the start marker";

  // The verdict's lines end the transfer: the line goes before them and does
  // not come back.
  report_->BeforeOutput();
  report_->LogLine();
  report_->AfterOutput();
  report_->Message(WM_UPDATE_PROGRESS, 50, kProgressWritten);  // a stray position after the end
  EXPECT_EQ(terminal.Text(), text + "\r\x1b[K");
}

}  // namespace
}  // namespace korrin::testing
