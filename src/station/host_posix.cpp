/*
 * Implements host.h on POSIX systems with plain system calls. The record is an O_APPEND descriptor
 * written with one write per line. The terminal moves back over the block it drew last with ANSI
 * escapes, keeping the block's row count so that Clear and the next Draw know how far to go. The
 * console program is looked for beside the running executable. Discovery lists /sys/class/hidraw
 * cheaply and asks the HID backend for ports only when PortDiscovery::Look finds a new node. The
 * clock functions format the time with the reentrant gmtime_r and localtime_r.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/hid/linux_backend.h"
#include "platform/process.h"
#include "station/host.h"

namespace korrin::station {
namespace {

class PosixRecord final : public RecordFile {
 public:
  explicit PosixRecord(int fd) : fd_(fd) {}
  ~PosixRecord() override { ::close(fd_); }
  bool Append(const std::string& line, std::string* error) override {
    const std::string whole = line + '\n';
    // The whole line goes out in a single write call, so with O_APPEND it lands at the end in one
    // piece; a short count is reported, not completed.
    const ssize_t written = ::write(fd_, whole.data(), whole.size());
    if (written == static_cast<ssize_t>(whole.size())) return true;
    *error = written < 0 ? std::strerror(errno) : "a short write";
    return false;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixRecord>(fd);
}

Terminal::Terminal() : inPlace_(::isatty(STDOUT_FILENO) == 1) {}
Terminal::~Terminal() = default;

void Terminal::Draw(const std::vector<std::string>& lines) {
  std::string out;
  // ESC[nF moves the cursor to the start of the line n rows up, which is the first row of the
  // block drawn last.
  if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "F";
  const std::size_t width = Columns();
  for (std::string line : lines) {
    // Lines are cut to width-1 so that the cursor never reaches the last column and wraps. A width
    // of 0 (no size known) or 1 leaves lines whole.
    if (width > 1 && line.size() > width - 1) line.resize(width - 1);
    // ESC[K erases whatever a longer earlier line left on this row.
    out += line + "\x1b[K\n";
  }
  drawn_ = lines.size();
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void Terminal::Clear() {
  if (drawn_ == 0) return;
  // Moves back to the block's first row and erases from there to the end of the screen.
  std::printf("\x1b[%zuF\x1b[J", drawn_);
  drawn_ = 0;
}

std::size_t Terminal::Columns() const {
  winsize size{};
  // Returns 0 when standard output reports no window size; Draw takes 0 as no limit.
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string DefaultConsole() {
  const std::string self = platform::ExecutablePath();
  const auto slash = self.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + "korrin-hid-console";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "korrin-hid-console";
}

// The hidraw nodes by name: a listing of one directory.
std::set<std::string> PortDiscovery::InterfacesNow() {
  std::set<std::string> nodes;
  if (DIR* dir = ::opendir("/sys/class/hidraw")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') nodes.insert(entry->d_name);
    ::closedir(dir);
  }
  return nodes;
}

std::vector<std::string> PortDiscovery::PortsNow() const {
  std::vector<std::string> ports;
  for (const auto& present : hid::ListPresent(0x16D0))
    if (!present.port.empty()) ports.push_back(present.port);
  return ports;
}

std::string UtcNowRfc3339() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the milliseconds within the current second; the whole seconds come from `seconds`.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

std::string LocalNow() {
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace korrin::station
