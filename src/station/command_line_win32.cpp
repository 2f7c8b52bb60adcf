#include "station/command_line_win32.h"

#include "platform/win32_text.h"

namespace korrin::station {

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only where a quote follows them: the quote
    // of the argument's own, escaped, or the closing one.
    if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
    else quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

bool WindowsCommandLine(const std::vector<std::string>& argv, std::wstring* line) {
  line->clear();
  for (const auto& argument : argv) {
    std::wstring wide;
    if (!platform::win32::WideFromUtf8(argument, &wide)) return false;
    if (!line->empty()) *line += L' ';
    *line += QuoteArgument(wide);
  }
  return true;
}

}  // namespace korrin::station
