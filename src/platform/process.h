// The running process as the operating system describes it.
//
// Error convention: an empty text when the system cannot say. Any thread;
// nothing here throws.
#pragma once

#include <string>

namespace korrin::platform {

// The full path of the running executable, with symbolic links resolved.
std::string ExecutablePath();

}  // namespace korrin::platform
