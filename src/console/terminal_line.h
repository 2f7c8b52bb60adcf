// One line of a terminal that is redrawn in place: written over itself with
// a carriage return and cleared to the end of the line, so that a shorter
// text leaves nothing of a longer one behind. Whoever writes anything else
// to the terminal erases the line first, and the other output reads as if
// the line had never been there.
//
// Error convention: a failed write is ignored; the line is a courtesy to the
// person watching and never the program's product.
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace korrin::console {

class TerminalLine {
 public:
  // How what is left of a longer line is cleared: by the terminal's
  // erase-to-end escape, or by spaces over it, for consoles that print
  // escapes as text (Windows before 10, Wine's console).
  enum class Clearing { kEscape, kSpaces };

  explicit TerminalLine(std::FILE* out, Clearing clearing = Clearing::kEscape) : out_(out), clearing_(clearing) {}
  void Show(const std::string& text);
  // Leaves the cursor at the start of an empty line; nothing when no line is shown.
  void Erase();
  bool Shown() const { return shown_; }

 private:
  std::FILE* out_;
  Clearing clearing_;
  bool shown_ = false;
  std::size_t columns_ = 0;  // of the text shown, for clearing with spaces
};

}  // namespace korrin::console
