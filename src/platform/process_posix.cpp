#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace korrin::platform {

std::string ExecutablePath() {
  // The kernel's link names the file that was executed, however it was
  // started: argv[0] may be a relative name, a symbolic link or anything.
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

void UseUtf8Arguments(int&, char**&) {}

void UseUtf8StandardStreams() {}

}  // namespace korrin::platform
