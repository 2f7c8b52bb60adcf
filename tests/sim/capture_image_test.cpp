// The device's capture in its text form, and the generated images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frames.h"
#include "../support/scratch_dir.h"
#include "sim/bootloader.h"
#include "sim/capture.h"
#include "sim/image_gen.h"

namespace korrin::sim {
namespace {

using testing::Bytes;

// Reads the whole file in binary mode, so the bytes match what the writer produced with no newline
// translation; a file that cannot be opened yields an empty buffer.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Only a run of zeros at the end collapses into a marker that counts them: 15 bytes are shown and
// 4081 are counted, which makes a 4096-byte report. Zeros inside the data stay as they are, and a
// report of nothing but zeros becomes the marker alone.
TEST(CaptureLine, ElidesTrailingZerosWithACountedMarker) {
  const CaptureEntry entry{CaptureEntry::Direction::kOut, testing::DataFrame(63, Bytes{1, 2, 3, 4})};
  EXPECT_EQ(FormatCaptureLine(entry), "out 02 7f a5 00 81 06 00 3f 00 01 02 03 04 2f ff [4081 zero bytes]");
  const CaptureEntry noZeros{CaptureEntry::Direction::kIn, Bytes{0xAB, 0x00, 0x01}};
  EXPECT_EQ(FormatCaptureLine(noZeros), "in ab 00 01");
  const CaptureEntry allZero{CaptureEntry::Direction::kIn, Bytes(5, 0)};
  EXPECT_EQ(FormatCaptureLine(allZero), "in [5 zero bytes]");
}

TEST(CaptureLine, ParsingUndoesFormatting) {
  const std::vector<CaptureEntry> entries = {
      {CaptureEntry::Direction::kOut, testing::MakeUpdate(5000, Version{1, 2}).blocks[0]},
      {CaptureEntry::Direction::kIn, Bytes{0, 0, 1, 0, 0}},
      {CaptureEntry::Direction::kIn, Bytes{}},
      {CaptureEntry::Direction::kOut, Bytes(4096, 0xFF)},
  };
  for (const auto& entry : entries) {
    // Each entry must come back unchanged through format and parse. The set covers a real data
    // block, zeros both inside and at the end, an empty report and a report with no zeros at all.
    auto parsed = ParseCaptureLine(FormatCaptureLine(entry));
    ASSERT_TRUE(parsed) << FormatCaptureLine(entry).substr(0, 80);
    EXPECT_EQ(parsed->direction, entry.direction);
    EXPECT_EQ(parsed->bytes, entry.bytes);
  }
  // Each text is refused for its own reason: an empty line, an unknown direction, a single hex
  // digit, a non-hex digit, a zero marker followed by more bytes, a count that is not a number,
  // and a marker in another wording.
  for (const char* bad : {"", "sideways 01", "out 1", "out 0g", "out 01 [3 zero bytes] 02", "in [x zero bytes]",
                          "in [3 zeros]"})
    EXPECT_FALSE(ParseCaptureLine(bad).has_value()) << bad;
}

TEST(CaptureFile, HoldsOneLinePerReportInOrder) {
  korrin::testing::ScratchDir dir("korrin-sim");
  Bootloader device;
  (void)device.HandleOutputReport(testing::ReadRequest());
  testing::SendUpdate(device, testing::MakeUpdate(4032, Version{1, 1}));
  (void)device.HandleOutputReport(testing::CrcRequest());
  std::string error;
  // The capture holds eight reports: the read request, its answer, the image info, two blocks, the
  // end, and the CRC request and its answer.
  ASSERT_TRUE(device.WriteCaptureFile(dir.Path("run.txt"), &error)) << error;

  std::ifstream in(dir.Path("run.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // read request + answer, image info, 2 blocks, end, CRC request + answer.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "out 01 7f a5 01 00 04 00 fa ff [4087 zero bytes]");
  // rfind with position 0 only matches at the start of the line, so this checks a prefix and
  // leaves out the rest of a long answer.
  EXPECT_EQ(lines[1].rfind("in 01 7f a5 00 00 04 00 00 02 00 01 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[7].rfind("in 01 7f a5 00 82 01 00 01 ", 0), 0u) << lines[7];
  const auto capture = device.Capture();
  // Each written line must parse back to the same bytes the device captured in memory, at the same
  // index.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto parsed = ParseCaptureLine(lines[i]);
    ASSERT_TRUE(parsed) << "line " << i;
    EXPECT_EQ(parsed->bytes, capture[i].bytes) << "line " << i;
  }
}

TEST(CaptureFile, UnwritablePathIsReportedWithThePath) {
  Bootloader device;
  std::string error;
  const std::string path = "/nonexistent-folder-for-korrin/run.txt";
  // The folder does not exist, so the write fails, and the error text must contain the path it
  // tried.
  EXPECT_FALSE(device.WriteCaptureFile(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

// The record/replay seam: a capture read back from its file drives a fresh
// device through the same run, and that device answers byte for byte as the
// recorded one did.
TEST(CaptureFile, ReadBackAndReplayedIntoAFreshDeviceGivesTheRecordedAnswers) {
  korrin::testing::ScratchDir dir("korrin-sim");
  Bootloader recorded;
  (void)recorded.HandleOutputReport(testing::ReadRequest());
  testing::SendUpdate(recorded, testing::MakeUpdate(5000, Version{1, 4}));
  (void)recorded.HandleOutputReport(testing::CrcRequest());
  (void)recorded.HandleOutputReport(testing::ReadRequest());
  std::string error;
  ASSERT_TRUE(recorded.WriteCaptureFile(dir.Path("run.txt"), &error)) << error;

  // Before replaying, the file read back must match the in-memory capture entry by entry, in both
  // direction and bytes.
  const auto read = ReadCaptureFile(dir.Path("run.txt"), &error);
  ASSERT_TRUE(read) << error;
  const auto capture = recorded.Capture();
  ASSERT_EQ(read->size(), capture.size());
  for (std::size_t i = 0; i < capture.size(); ++i) {
    EXPECT_EQ((*read)[i].direction, capture[i].direction) << "entry " << i;
    EXPECT_EQ((*read)[i].bytes, capture[i].bytes) << "entry " << i;
  }

  // Outgoing reports are fed to the fresh device, and incoming ones become the expected answers.
  // An out report that gets no answer adds nothing, so the two lists line up only if the fresh
  // device answers exactly where the recorded one did.
  Bootloader replayed;
  std::vector<Bytes> answers, expected;
  for (const auto& entry : *read) {
    if (entry.direction == CaptureEntry::Direction::kIn) {
      expected.push_back(entry.bytes);
    } else if (auto answer = replayed.HandleOutputReport(entry.bytes)) {
      answers.emplace_back(answer->begin(), answer->end());
    }
  }
  // Three answers: the version read before the update, the CRC verdict, and the version read after
  // it.
  ASSERT_EQ(expected.size(), 3u) << "two version answers and a verdict";
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(replayed.Verdicts(), std::vector<bool>{true});
  // The replayed device also ends with the recorded run's outcome: one positive verdict and
  // firmware 1.4.
  EXPECT_EQ(replayed.firmwareVersion(), (Version{1, 4}));
}

TEST(CaptureFile, ReaderNamesTheFirstLineItCannotRead) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> entries;  // empty: refused
    const char* error;
  };
  // Empty text is a valid capture of zero entries, and a missing final newline is accepted. A
  // blank line is refused like any other bad line, and lines are counted from 1.
  const Case cases[] = {
      {"empty", "", 0u, ""},
      {"two lines", "out 01 7f [3 zero bytes]\nin ab\n", 2u, ""},
      {"no final newline", "in ab", 1u, ""},
      {"bad second line", "in ab\nsideways 01\nin cd\n", std::nullopt, "line 2 is not a capture line"},
      {"blank line", "in ab\n\nin cd\n", std::nullopt, "line 2 is not a capture line"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    const auto entries = ReadCapture(in, &error);
    if (c.entries) {
      ASSERT_TRUE(entries) << c.name << ": " << error;
      EXPECT_EQ(entries->size(), *c.entries) << c.name;
    } else {
      EXPECT_FALSE(entries) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(CaptureFile, MissingFileIsReportedWithThePath) {
  const std::string path = "/nonexistent-folder-for-korrin/run.txt";
  std::string error;
  EXPECT_FALSE(ReadCaptureFile(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(Capture, CanBeSwitchedOffAndCleared) {
  Bootloader device;
  (void)device.HandleOutputReport(testing::ReadRequest());
  // Clearing drops what was already captured. With capture switched off, a whole update adds
  // nothing, and the update still succeeds.
  device.ClearCapture();
  EXPECT_TRUE(device.Capture().empty());
  device.SetCaptureEnabled(false);
  testing::SendUpdate(device, testing::MakeUpdate(5000, Version{1, 1}));
  EXPECT_TRUE(device.Capture().empty());
  EXPECT_EQ(testing::AskVerdict(device), 1) << "capture does not affect the update";
}

// ---- generated images

TEST(GeneratedImage, HasTheHeaderLayoutThatTheProgrammerReads) {
  const ImageRecipe params{10000, Version{2, 13}, 42};
  const Bytes image = MakeImage(params);
  // A 196-byte header comes before the payload. Only bytes 2 and 3 (minor 13, major 2) and the 16
  // bytes at offsets 44 to 59 are set; the loop below checks that every other header byte is zero.
  ASSERT_EQ(image.size(), 196u + 10000u);
  EXPECT_EQ(image[2], 13);
  EXPECT_EQ(image[3], 2);
  const Bytes payload(image.begin() + 196, image.end());
  EXPECT_EQ(payload, MakePayload(10000, 42));
  const auto info = DecodeImageInfo(std::span<const std::uint8_t, 16>(image.data() + 44, 16));
  ASSERT_TRUE(info);
  // ImageInfo is listed as size, CRC of the payload, minor, major, so the decoded 16 bytes must
  // repeat the header's version and describe the exact payload that follows.
  EXPECT_EQ(*info, (ImageInfo{10000, Crc32(payload), 13, 2}));
  for (std::size_t i = 0; i < 196; ++i) {
    if (i == 2 || i == 3 || (i >= 44 && i < 60)) continue;
    EXPECT_EQ(image[i], 0) << "header byte " << i;
  }
}

TEST(GeneratedImage, PayloadDependsOnSeedAndSizeOnly) {
  EXPECT_EQ(MakePayload(1000, 5), MakePayload(1000, 5));
  EXPECT_NE(MakePayload(1000, 5), MakePayload(1000, 6));
  const Bytes longer = MakePayload(1003, 5);
  // 1003 bytes with seed 5 must begin with the same 1000 bytes that a request for 1000 gives.
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 1000), MakePayload(1000, 5)) << "a prefix, whatever the size";
  EXPECT_TRUE(MakePayload(0, 5).empty());
  // Not a constant fill: a stuck generator would make CRC checks toothless.
  const Bytes p = MakePayload(4096, 1);
  // The first byte occurs at least once, where it sits, and fewer than 100 times in 4096 bytes, so
  // the payload is not a single repeated value.
  EXPECT_GT(std::count(p.begin(), p.end(), p[0]), 0);
  EXPECT_LT(std::count(p.begin(), p.end(), p[0]), 100);
}

TEST(GeneratedImage, FileHoldsExactlyTheImage) {
  korrin::testing::ScratchDir dir("korrin-sim");
  const ImageRecipe params{8064, Version{1, 0}, 3};
  std::string error;
  ASSERT_TRUE(WriteImageFile(dir.Path("fw.bin"), params, &error)) << error;
  // The file must equal MakeImage for the same recipe byte for byte, with nothing added or cut.
  EXPECT_EQ(ReadFile(dir.Path("fw.bin")), MakeImage(params));
  EXPECT_FALSE(WriteImageFile("/nonexistent-folder-for-korrin/fw.bin", params, &error));
  EXPECT_NE(error.find("/nonexistent-folder-for-korrin/fw.bin"), std::string::npos) << error;
}

struct VersionText {
  const char* text;
  std::optional<Version> parsed;
};

class VersionParsing : public ::testing::TestWithParam<VersionText> {};

// Each part must be a plain decimal number from 0 to 255. A missing part, a third part, a sign,
// leading space or letters all give nullopt.
TEST_P(VersionParsing, AcceptsOnlyTwoBytesInDecimal) { EXPECT_EQ(ParseVersion(GetParam().text), GetParam().parsed); }

INSTANTIATE_TEST_SUITE_P(Texts, VersionParsing,
                         ::testing::Values(VersionText{"1.0", Version{1, 0}}, VersionText{"2.13", Version{2, 13}},
                                           VersionText{"255.255", Version{255, 255}},
                                           VersionText{"0.0", Version{0, 0}}, VersionText{"256.0", std::nullopt},
                                           VersionText{"1.256", std::nullopt}, VersionText{"1", std::nullopt},
                                           VersionText{"1.2.3", std::nullopt}, VersionText{"", std::nullopt},
                                           VersionText{".1", std::nullopt}, VersionText{"1.", std::nullopt},
                                           VersionText{"-1.0", std::nullopt}, VersionText{" 1.0", std::nullopt},
                                           VersionText{"a.b", std::nullopt}),
                         [](const auto& info) {
                           // Test names may only hold letters, digits and underscores, so every
                           // other character becomes '_'. The row index keeps names unique and
                           // non-empty: "2.13" at index 1 becomes "row1_2_13", and the empty text
                           // at index 8 becomes "row8_".
                           std::string name = "row" + std::to_string(info.index) + "_";
                           for (const char* c = info.param.text; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace korrin::sim
