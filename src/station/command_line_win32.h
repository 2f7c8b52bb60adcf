// A Windows command line from an argument list. A Windows program gets one
// string and splits it itself, by the rules of CommandLineToArgvW and the C
// runtime: blanks separate, double quotes group, and backslashes are
// literal except before a double quote. Quoting here is the inverse, so
// that the child's argv is the station's list, whatever the names hold
// (blanks, quotes, trailing backslashes, characters of any script).
//
// Error convention: false when an argument is not valid UTF-8 or holds a
// zero character, which no command line can carry. Threads: any.
#pragma once

#include <string>
#include <vector>

namespace korrin::station {

// One argument as it must stand in a command line.
std::wstring QuoteArgument(const std::wstring& argument);

[[nodiscard]] bool WindowsCommandLine(const std::vector<std::string>& argv, std::wstring* line);

}  // namespace korrin::station
