// What every console counts and says, alike on Linux and Windows: the
// --count argument, the updates its event log reports, the one line it
// writes at start, and the image given on its command line taken through
// the dialog's Browse.
//
// Error convention: ParseCount gives nullopt for text that is no count;
// BrowseTo gives false for an image the dialog refused, having said why.
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CKorrin_HIDDlg;

namespace korrin::console {

inline constexpr unsigned long kLargestCount = 1000000000ul;

// Decimal digits only, 1 to kLargestCount: no sign, no space, no base prefix.
std::optional<unsigned> ParseCount(std::string_view text);

// The updates the log reports, one from each attach to the removal of its
// device. The log is the program's account of what happened to the
// operator, so the console reads it the way the operator would.
class UpdateTally {
 public:
  explicit UpdateTally(std::optional<unsigned> count) : count_(count) {}

  // True when the run should end after this line.
  bool OnLine(const std::string& line);

  // 0 when every update, the one still attached included, ended well, and
  // there were as many as were asked for.
  int ExitStatus() const;

 private:
  std::optional<unsigned> count_;
  unsigned ended_ = 0;
  bool inUpdate_ = false;
  std::optional<bool> verdict_;
  bool allOk_ = true;
};

// The image as the start line names it: loaded (version and blocks), or
// refused with a reason.
struct ImageSummary {
  std::string path;
  std::optional<std::string> version;  // nullopt: refused
  std::uint32_t blocks = 0;
  std::string refusal;
};

// The start line, without its program name: what will be written to each
// device, and that the program now waits.
std::string StartLine(const ImageSummary& image, std::optional<unsigned> count,
                      const std::optional<std::string>& port);

// The operator's Browse, answered with `imagePath` by the name given (it is
// opened relative to the working folder, however deep that lies). A refusal
// shows a message box, written to standard error with the reason when the
// file could not be loaded, and Browse asks again: then the answer is
// Cancel. False when the image was refused.
bool BrowseTo(CKorrin_HIDDlg& dialog, const std::string& imagePath);

}  // namespace korrin::console
