/*
 * Measures the process on Linux. Threads are the entries of /proc/self/task, descriptors are those
 * of /proc/self/fd, and HID handles come from the installed HID system. Memory fields are read
 * from /proc/self/status.
 */
#include "process_footprint.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/hid/hid.h"

namespace korrin::testing {

namespace {

// Stops at the first error and returns the count so far, so a folder that cannot be opened counts
// 0.
int CountEntries(const char* folder) {
  int n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  return out << "{" << f.hidHandles << " HID handles, " << f.threads << " threads, " << f.descriptors
             << " descriptors}";
}

Footprint Measure() {
  // The descriptor that listing the folder takes is counted every time alike.
  return Footprint{hid::System().OpenHandleCount(), CountEntries("/proc/self/task"), CountEntries("/proc/self/fd")};
}

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

}  // namespace korrin::testing
