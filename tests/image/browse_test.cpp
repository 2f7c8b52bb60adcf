// The Browse button through the real handler on the headless window layer,
// with the file dialog and the message boxes answered by hooks.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/window/window.h"
#include "protocol/hid_comm.h"
#include "image_bytes.h"
#include "../support/scratch_dir.h"
#include "ui/korrin_hid_dlg.h"

namespace korrin::testing {
namespace {

// Message box texts the tests expect word for word: one for a name not ending in lower-case .bin,
// one for a file that does not open (missing, a directory, held), and one for a file that opens
// but is refused as an image (too short or too long).
constexpr const char* kNotFirmware = "This is not a firmware file, please select right file";
constexpr const char* kCannotOpen = "Cannot open the file";
constexpr const char* kNotAnImage = "This file is not a firmware image for this device";

// Drives the real dialog with no user: every file dialog and message box goes to the hooks set up
// below, which record what was asked, so a test queues its answers with Choose before it browses.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window::SetView(nullptr);
    // Each prompt is recorded and takes the oldest queued answer; with none left it is cancelled,
    // so a Browse that prompts again after the queued answers ends on a cancel instead of waiting.
    window::SetFileDialogHook([this](const FileDialogRequest& request) {
      requests_.push_back(request);
      if (answers_.empty()) return FileDialogAnswer{IDCANCEL, ""};
      FileDialogAnswer answer = answers_.front();
      answers_.pop_front();
      return answer;
    });
    // Every message box is recorded by its text alone and closed with OK.
    window::SetMessageBoxHook([this](const MessageBoxRequest& request) {
      messages_.push_back(request.text);
      return IDOK;
    });
    dialog_ = std::make_unique<CKorrin_HIDDlg>();
    ASSERT_TRUE(dialog_->Create());
    // The scan timer is stopped so that only the test's own calls act on the dialog.
    dialog_->KillTimer(ID_SCAN_TIMER);
  }
  // The hooks capture this fixture, so they are cleared once the dialog is gone; otherwise a later
  // test could reach hooks of a fixture already destroyed.
  void TearDown() override {
    dialog_->DestroyWindow();
    dialog_.reset();
    window::SetFileDialogHook(nullptr);
    window::SetMessageBoxHook(nullptr);
  }

  // Queues one OK answer with this path; each prompt uses up one answer.
  void Choose(const std::string& path) { answers_.push_back({IDOK, path}); }
  std::string PathBox() { return dialog_->GetDlgItem(IDC_FILE_PATH)->GetWindowText(); }
  std::string VersionBox() { return dialog_->GetDlgItem(IDC_FW_VERSION)->GetWindowText(); }

  // Browse left the path, the version and both boxes as they were at start.
  void ExpectUnchanged() {
    EXPECT_EQ(dialog_->m_strImagePath, kDefaultImageName);
    EXPECT_EQ(dialog_->m_strImageVersion, "1.0");
    EXPECT_EQ(PathBox(), kDefaultImageName);
    EXPECT_EQ(VersionBox(), "1.0");
    // The path is also copied into g_Comm, which must still hold the default.
    EXPECT_EQ(g_Comm.m_strFilePath, kDefaultImageName);
  }

  ScratchDir dir_;
  std::unique_ptr<CKorrin_HIDDlg> dialog_;
  std::deque<FileDialogAnswer> answers_;
  std::vector<FileDialogRequest> requests_;
  std::vector<std::string> messages_;
};

// name labels the case when printed and names the test; accepted says whether Browse should take
// fileName.
struct NameCase {
  const char* name;
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
  const char* fileName;
  bool accepted;
};

class BrowseNameRuleTest : public BrowseTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BrowseNameRuleTest, OnlyTheExtensionBinInLowerCasePasses) {
  // The header carries version 2.5, so an accepted file shows 2.5 in the version box.
  const std::string path = dir_.Write(GetParam().fileName, ImageBytes(5000, 2, 5));
  Choose(path);  // the renewed prompt, if any, is cancelled
  // The click goes through message dispatch to the handler, instead of calling OnBrowse directly
  // as the other tests do.
  dialog_->SendMessage(WM_COMMAND, MakeCommandParam(IDC_BROWSE, BN_CLICKED), 0);

  if (GetParam().accepted) {
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(dialog_->m_strImagePath, path);
    EXPECT_EQ(dialog_->m_strImageVersion, "2.5");
    EXPECT_EQ(PathBox(), path);
    EXPECT_EQ(VersionBox(), "2.5");
    EXPECT_EQ(g_Comm.m_strFilePath, path);
  } else {
    EXPECT_EQ(messages_, std::vector<std::string>{kNotFirmware});
    EXPECT_EQ(requests_.size(), 2u) << "a refused name prompts again";
    ExpectUnchanged();
  }
}

// Only the text after the last point counts, and it must be exactly bin: fw.rev2.bin passes, while
// changed case, longer or later extensions, and names without an extension are refused.
INSTANTIATE_TEST_SUITE_P(Names, BrowseNameRuleTest,
                         ::testing::Values(NameCase{"bin", "firmware.bin", true},
                                           NameCase{"several_points", "fw.rev2.bin", true},
                                           NameCase{"upper_case", "firmware.BIN", false},
                                           NameCase{"mixed_case", "firmware.Bin", false},
                                           NameCase{"longer_extension", "firmware.bin2", false},
                                           NameCase{"bin_not_last", "firmware.bin.bak", false},
                                           NameCase{"no_point", "firmware", false},
                                           NameCase{"empty_extension", "firmware.", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each refused name costs a message and a new prompt; the third answer is accepted, giving two
// messages, three requests and version 3.1 from ImageBytes(10, 3, 1).
TEST_F(BrowseTest, RenewedPromptAcceptsTheNextGoodChoice) {
  const std::string refused = dir_.Write("a.BIN", ImageBytes(10, 9, 9));
  const std::string good = dir_.Write("b.bin", ImageBytes(10, 3, 1));
  Choose(refused);
  Choose(refused);
  Choose(good);
  dialog_->OnBrowse();
  EXPECT_EQ(messages_, (std::vector<std::string>{kNotFirmware, kNotFirmware}));
  EXPECT_EQ(requests_.size(), 3u);
  EXPECT_EQ(dialog_->m_strImagePath, good);
  EXPECT_EQ(VersionBox(), "3.1");
  EXPECT_EQ(g_Comm.m_strFilePath, good);
}

// No answer is queued, so the only prompt is cancelled; the test checks just what was asked for.
TEST_F(BrowseTest, AsksForAnyFileWithTheReadOnlyBoxHidden) {
  dialog_->OnBrowse();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].open);
  EXPECT_EQ(requests_[0].defaultExtension, "*.*");
  EXPECT_EQ(requests_[0].initialFileName, "");
  EXPECT_EQ(requests_[0].flags, CFileDialog::OFN_HIDEREADONLY);
  EXPECT_EQ(requests_[0].filter, "All Files: (*.*)|*.*||");
}

// The member takes the box text only on UpdateData(TRUE), so the later box text is never taken; a
// cancelled Browse copies the member, not the box, into g_Comm, and does not check that the file
// exists.
TEST_F(BrowseTest, CancelCopiesTheTakenTypedPathNotTheBox) {
  const std::string typed = dir_.Path("typed.bin");
  dialog_->GetDlgItem(IDC_FILE_PATH)->SetWindowText(typed);
  dialog_->UpdateData(TRUE);  // the window takes the typed path
  dialog_->GetDlgItem(IDC_FILE_PATH)->SetWindowText(dir_.Path("not-taken.bin"));
  dialog_->OnBrowse();  // cancelled
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(dialog_->m_strImagePath, typed);
  EXPECT_EQ(g_Comm.m_strFilePath, typed);
}

struct RefusedFileCase {
  const char* name;
  friend void PrintTo(const RefusedFileCase& c, std::ostream* out) { *out << c.name; }
  enum class Make { kMissing, kDirectory, kShort, kOversize } make;
  const char* message;
  const char* reason;  // kept for a front end that says it beside the message
};

class BrowseRefusedFileTest : public BrowseTest, public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(BrowseRefusedFileTest, ToldWhyAndNothingChanges) {
  std::string path;
  switch (GetParam().make) {
    case RefusedFileCase::Make::kMissing:
      path = dir_.Path("new.bin");
      break;
    case RefusedFileCase::Make::kDirectory:
      path = dir_.Path("folder.bin");
      ASSERT_TRUE(std::filesystem::create_directory(path));
      break;
    case RefusedFileCase::Make::kShort:
      // One byte short of the 196-byte header that ImageBytes writes.
      path = dir_.Write("short.bin", std::vector<std::uint8_t>(195, 0x02));
      break;
    case RefusedFileCase::Make::kOversize:
      path = dir_.Path("big.bin");
      // A sparse file of 196 + 4197312 = 4197508 bytes, the figure the expected reason quotes.
      ASSERT_TRUE(SetSparseLength(path, 196 + 4197312));
      break;
  }
  Choose(path);
  dialog_->OnBrowse();
  EXPECT_EQ(messages_, std::vector<std::string>{GetParam().message});
  EXPECT_EQ(requests_.size(), 1u) << "no renewed prompt after a file that does not open";
  ExpectUnchanged();
  // The refusal stays on the dialog, with a reason kept beside the message shown.
  ASSERT_TRUE(dialog_->m_browseRefusal.has_value());
  EXPECT_EQ(dialog_->m_browseRefusal->reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrowseRefusedFileTest,
    ::testing::Values(RefusedFileCase{"missing", RefusedFileCase::Make::kMissing, kCannotOpen, "no such file"},
                      RefusedFileCase{"directory", RefusedFileCase::Make::kDirectory, kCannotOpen, "a directory"},
                      RefusedFileCase{"shorter_than_header", RefusedFileCase::Make::kShort, kNotAnImage,
                                      "195 bytes, shorter than the 196-byte header"},
                      RefusedFileCase{"beyond_1041_blocks", RefusedFileCase::Make::kOversize, kNotAnImage,
                                      "4197508 bytes, more payload than 1041 blocks can address"}),
    [](const auto& info) { return std::string(info.param.name); });

// The image stays loaded in held for the whole Browse; a loaded image keeps its file from being
// loaded again in this process, so Browse cannot open it.
TEST_F(BrowseTest, ImageHeldByAnotherReaderCannotBeOpened) {
  const std::string path = dir_.Write("held.bin", ImageBytes(100, 2, 5));
  auto held = image::LoadedImage::Load(path);
  ASSERT_NE(held, nullptr);
  Choose(path);
  dialog_->OnBrowse();
  EXPECT_EQ(messages_, std::vector<std::string>{kCannotOpen});
  ExpectUnchanged();
  ASSERT_TRUE(dialog_->m_browseRefusal.has_value());
  EXPECT_EQ(dialog_->m_browseRefusal->reason, "in use by this program");
}

// The reason belongs to the Browse that failed; the next one starts afresh.
TEST_F(BrowseTest, ReasonOfARefusalGoesWithTheNextBrowse) {
  Choose(dir_.Path("missing.bin"));
  dialog_->OnBrowse();
  ASSERT_TRUE(dialog_->m_browseRefusal.has_value());
  // This file is a good image, so this Browse succeeds and drops the earlier refusal.
  Choose(dir_.Write("good.bin", ImageBytes(10, 2, 0)));
  dialog_->OnBrowse();
  EXPECT_FALSE(dialog_->m_browseRefusal.has_value());
  dialog_->OnBrowse();  // cancelled
  EXPECT_FALSE(dialog_->m_browseRefusal.has_value());
}

}  // namespace
}  // namespace korrin::testing
