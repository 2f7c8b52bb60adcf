/*
 * Reads the dialog's log line by line to decide when a run ends and with what status; the tally
 * moves from an attach to its removal, so it must see the lines in the log's order. Around it, the
 * count argument is checked, the start line composed, and the dialog's Browse answered through
 * window hooks that are set for that one call only.
 */
#include "console/updates.h"

#include <cstdio>

#include "platform/window/window.h"
#include "ui/korrin_hid_dlg.h"
#include "ui/log_texts.h"

namespace korrin::console {

std::optional<unsigned> ParseCount(std::string_view text) {
  // An empty text or one of more than ten digits is refused before any digit is read;
  // kLargestCount itself has ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // Zero is no count: "0" and "000" both give nullopt.
  if (value == 0 || value > kLargestCount) return std::nullopt;
  return static_cast<unsigned>(value);
}

bool UpdateTally::OnLine(const std::string& line) {
  // An attach starts a new update and forgets the last verdict, even when no removal came between
  // them.
  if (line == kLogAttached) {
    inUpdate_ = true;
    verdict_.reset();
  } else if (!inUpdate_) {
    return false;
  } else if (line == kLogCrcCheckOk) {
    verdict_ = true;
  } else if (line == kLogCrcCheckFailed || line == kLogUpdateFailed) {
    verdict_ = false;
  } else if (line == kLogRemoved) {
    inUpdate_ = false;
    ++ended_;
    // An update removed without a CRC verdict counts as failed.
    if (!verdict_.value_or(false)) allOk_ = false;
    // With a count of 3, the third removal ends the run; without a count the run never ends here.
    return count_ && ended_ >= *count_;
  }
  return false;
}

int UpdateTally::ExitStatus() const {
  // An update still attached at the end fails the status unless its CRC has already checked out.
  bool ok = allOk_ && (!inUpdate_ || verdict_.value_or(false)) && (!count_ || ended_ >= *count_);
  return ok ? 0 : 1;
}

std::string StartLine(const ImageSummary& image, std::optional<unsigned> count,
                      const std::optional<std::string>& port) {
  std::string what;
  if (image.version) {
    what = "image " + image.path + ", version " + *image.version + ", " + std::to_string(image.blocks) +
           (image.blocks == 1 ? " block" : " blocks");
  } else {
    what = "image " + image.path + " cannot be used (" + image.refusal + ")";
  }
  std::string where = port ? " on port " + *port : "";
  std::string until = count ? " (ending after " + std::to_string(*count) + (*count == 1 ? " update)" : " updates)")
                            : "";
  return what + "; waiting for devices of vendor 0x16D0" + where + until;
}

bool BrowseTo(CKorrin_HIDDlg& dialog, const std::string& imagePath) {
  using namespace korrin::window;
  bool refused = false;
  int asked = 0;
  SetFileDialogHook([&](const FileDialogRequest&) {
    FileDialogAnswer answer;
    // Only the first file dialog gets the image; when a refusal makes Browse ask again, the answer
    // is left as constructed.
    if (asked++ == 0) {
      answer.result = IDOK;
      answer.pathName = imagePath;
    }
    return answer;
  });
  SetMessageBoxHook([&](const MessageBoxRequest& request) {
    std::string why = dialog.m_browseRefusal ? ": " + dialog.m_browseRefusal->reason : "";
    std::fprintf(stderr, "%s: %s: %s%s\n", request.caption.c_str(), imagePath.c_str(), request.text.c_str(),
                 why.c_str());
    refused = true;
    return IDOK;
  });
  dialog.OnBrowse();
  // The hooks capture locals by reference, so they are cleared before returning.
  SetFileDialogHook(nullptr);
  SetMessageBoxHook(nullptr);
  return !refused;
}

}  // namespace korrin::console
