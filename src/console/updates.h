// What every console counts and says, alike on Linux and Windows: the
// --count argument, the updates its event log reports, and the one line it
// writes at start.
//
// Error convention: ParseCount gives nullopt for text that is no count.
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace korrin::console
