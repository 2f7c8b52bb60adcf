/*
 * Redraws one terminal line in place: Show writes the text after a carriage return and clears what
 * a longer earlier text left, and Erase blanks it. Both keep whether a line is shown and how wide
 * it was, which clearing with spaces needs.
 */
#include "console/terminal_line.h"

namespace korrin::console {

namespace {

// Columns a UTF-8 text takes: one per character (the line has no wide ones).
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (unsigned char c : text) {
    // A byte of the form 10xxxxxx continues a character, so "é" in two bytes counts one column.
    if ((c & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

}  // namespace

void TerminalLine::Show(const std::string& text) {
  std::fputs("\r", out_);
  std::fputs(text.c_str(), out_);
  const std::size_t columns = Columns(text);
  if (clearing_ == Clearing::kEscape) {
    std::fputs("\x1b[K", out_);
  } else if (shown_ && columns_ > columns) {
    // Spaces cover only the surplus: 12 columns shown, then 8, writes 4 spaces.
    std::fputs(std::string(columns_ - columns, ' ').c_str(), out_);
  }
  std::fflush(out_);
  shown_ = true;
  columns_ = columns;
}

void TerminalLine::Erase() {
  if (!shown_) return;
  if (clearing_ == Clearing::kEscape) {
    std::fputs("\r\x1b[K", out_);
  } else {
    std::fputs(("\r" + std::string(columns_, ' ') + "\r").c_str(), out_);
  }
  std::fflush(out_);
  shown_ = false;
  columns_ = 0;
}

}  // namespace korrin::console
