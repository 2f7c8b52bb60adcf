// One line of a terminal that is redrawn in place: written over itself with
// a carriage return and erased to the end of the line, so that a shorter
// text leaves nothing of a longer one behind. Whoever writes anything else
// to the terminal erases the line first, and the other output reads as if
// the line had never been there.
//
// Error convention: a failed write is ignored; the line is a courtesy to the
// person watching and never the program's product.
// Threads: one thread at a time.
#pragma once

#include <cstdio>
#include <string>

namespace korrin::console {

class TerminalLine {
 public:
  explicit TerminalLine(std::FILE* out) : out_(out) {}
  void Show(const std::string& text);
  // Leaves the cursor at the start of an empty line; nothing when no line is shown.
  void Erase();
  bool Shown() const { return shown_; }

 private:
  std::FILE* out_;
  bool shown_ = false;
};

}  // namespace korrin::console
