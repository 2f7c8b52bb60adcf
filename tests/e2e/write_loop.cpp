// The least a host can do to program a device: write the reports of a
// recorded update (the "out" lines of a capture) to a hidraw node, back to
// back, with nothing else: no answers read, no checks, no event loop. The
// real-kernel benchmark times the programmer against it on the same device.
//
//   korrin-e2e-write-loop NODE CAPTURE
//
// Prints "written N reports, data frames first to last M ms". Exit status:
// 0 when every write took the whole report, 1 otherwise, 2 for wrong
// arguments or a capture that cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "sim/capture.h"
#include "sim/wire.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korrin-e2e-write-loop NODE CAPTURE\n");
    return 2;
  }
  std::string error;
  auto capture = korrin::sim::ReadCaptureFile(argv[2], &error);
  if (!capture) {
    std::fprintf(stderr, "korrin-e2e-write-loop: %s\n", error.c_str());
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "korrin-e2e-write-loop: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> firstData;
  Clock::time_point lastData;
  std::size_t written = 0;
  for (const auto& entry : *capture) {
    if (entry.direction != korrin::sim::CaptureEntry::Direction::kOut) continue;
    const bool data = !entry.bytes.empty() && entry.bytes[0] == korrin::sim::kDataReportId;
    if (data && !firstData) firstData = Clock::now();
    if (write(fd, entry.bytes.data(), entry.bytes.size()) != static_cast<ssize_t>(entry.bytes.size())) {
      std::fprintf(stderr, "korrin-e2e-write-loop: write %zu failed: %s\n", written + 1, std::strerror(errno));
      close(fd);
      return 1;
    }
    if (data) lastData = Clock::now();
    ++written;
  }
  close(fd);
  long span = firstData ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(lastData - *firstData).count()) : -1;
  std::printf("written %zu reports, data frames first to last %ld ms\n", written, span);
  return 0;
}
