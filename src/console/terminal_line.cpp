#include "console/terminal_line.h"

namespace korrin::console {

void TerminalLine::Show(const std::string& text) {
  std::fputs("\r", out_);
  std::fputs(text.c_str(), out_);
  std::fputs("\x1b[K", out_);
  std::fflush(out_);
  shown_ = true;
}

void TerminalLine::Erase() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace korrin::console
