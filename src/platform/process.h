// The running process as the operating system describes it, and the start
// of a command-line program, alike on every system.
//
// Error convention: an empty text when the system cannot say. Any thread
// (UseUtf8Arguments and UseUtf8StandardStreams: at the start of main,
// before other threads); nothing here throws.
#pragma once

#include <string>

namespace korrin::platform {

// The full path of the running executable, with symbolic links resolved.
std::string ExecutablePath();

// Replaces main's arguments by the same arguments in UTF-8. On Windows they
// are taken from the UTF-16 command line, since argv holds them in the ANSI
// code page, which loses every character outside it; elsewhere argv is
// already what the user typed and is left as it is. The new strings live
// until the process ends.
void UseUtf8Arguments(int& argc, char**& argv);

// Standard output and standard error carry the program's bytes unchanged:
// on Windows no CR is put before each LF (so the programs write the same
// bytes on every system) and a console shows UTF-8 text as such. Nothing
// to do elsewhere.
void UseUtf8StandardStreams();

}  // namespace korrin::platform
