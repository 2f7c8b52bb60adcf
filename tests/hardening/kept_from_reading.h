// A file that the program cannot open although it is there: on Linux one
// without read permission (the caller takes it away) while root's override
// of that is dropped; on Windows one that another program has open for
// writing, which the program's read-only open, shared for reading only,
// refuses. In effect while the object lives.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <string>

namespace korrin::testing {

#ifdef _WIN32
// Made in kept_from_reading_win32.cpp: windows.h and the window layer's
// names cannot meet in one file.
class KeptFromReading {
 public:
  explicit KeptFromReading(const std::string& path);
  ~KeptFromReading();
  KeptFromReading(const KeptFromReading&) = delete;
  KeptFromReading& operator=(const KeptFromReading&) = delete;
  // Whether a read-only open of the file is refused now.
  bool works() const { return works_; }

 private:
  void* writer_ = nullptr;
  bool works_ = false;
};
#else
// Root opens any file whatever its mode. Dropping the two capabilities that
// let it do so from this thread's effective set (threads started from here
// inherit it) makes a file without read permission refuse root too, without
// giving up root for good: the destructor raises them again.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    reduced[0].effective &= ~mask;
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutReadOverride(const WithoutReadOverride&) = delete;
  WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

class KeptFromReading {
 public:
  explicit KeptFromReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const int openError = errno;
    if (fd >= 0) ::close(fd);
    works_ = fd < 0 && openError == EACCES;
  }
  // Whether a read-only open of the file is refused now.
  bool works() const { return works_; }

 private:
  WithoutReadOverride override_;
  bool works_ = false;
};
#endif

}  // namespace korrin::testing
