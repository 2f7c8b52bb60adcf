#include "platform/files.h"
#include "platform/held_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/file_errors.h"

namespace korrin::platform {
namespace {

template <typename Result>
Result Fail(FileError* error, FileError what, Result result) {
  if (error != nullptr) *error = std::move(what);
  return result;
}

FileError Just(FileFailure failure, long holder = 0) {
  FileError error;
  error.failure = failure;
  error.holder = holder;
  return error;
}

FileError FromErrno(int code, FileFailure whenNotFound = FileFailure::kNotFound) {
  return FileErrorFromErrno(code, whenNotFound);
}

FileFailure KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return FileFailure::kDirectory;
  if (S_ISFIFO(mode)) return FileFailure::kFifo;
  if (S_ISSOCK(mode)) return FileFailure::kSocket;
  if (S_ISCHR(mode)) return FileFailure::kCharacterDevice;
  if (S_ISBLK(mode)) return FileFailure::kBlockDevice;
  return FileFailure::kNotRegular;
}

// The process holding the file `held` for itself (an exclusive whole-file
// lock, which the kernel lists as WRITE in /proc/locks; readers' shared
// locks are READ); 0 when it cannot tell (no such list, or a file system
// whose inodes it lists under another device number).
long LockHolder(const struct stat& held) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4711 08:02:1234567 0 EOF"; a waiting
    // request has "->" after the number and holds nothing.
    std::istringstream fields(line);
    std::string number, type, mode, access, device;
    long pid = 0;
    if (!(fields >> number >> type) || type == "->") continue;
    if (!(fields >> mode >> access >> pid >> device) || access != "WRITE") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major == ::major(held.st_dev) && minor == ::minor(held.st_dev) && inode == held.st_ino && pid > 0) return pid;
  }
  return 0;
}

// The folder part of `path` with its final slash ("" for a bare name), so
// that a file beside it is named relative to the same place as `path`.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new, empty, uniquely named file in the folder of `path`; -1 on failure
// with errno set. A short fixed name keeps it within the system's limit on
// one name whatever the length of the target's own.
int CreateBeside(const std::string& path, std::string& created) {
  created = FolderOf(path) + ".korrin-XXXXXX";
  return ::mkostemp(created.data(), O_CLOEXEC);
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(NativeHandle fd, std::uint64_t length, std::string path, std::uint64_t device,
                           std::uint64_t inode)
    : handle_(fd), device_(device), inode_(inode), length_(length), path_(std::move(path)) {}

ReadOnlyFile::~ReadOnlyFile() {
  // Closing the descriptor also drops the lock, which belongs to it.
  ::close(static_cast<int>(handle_));
  std::lock_guard lock(Held().mutex);
  Held().ids.erase({device_, inode_});
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, FileError* error) {
  using Result = std::unique_ptr<ReadOnlyFile>;
  if (path.empty()) return Fail(error, Just(FileFailure::kNoName), Result());
  // Look before opening: opening a device node can have effects of its own
  // (a serial line, a tape), so such a path is never opened at all.
  struct stat before {};
  if (::fstatat(AT_FDCWD, path.c_str(), &before, 0) != 0) return Fail(error, FromErrno(errno), Result());
  if (!S_ISREG(before.st_mode)) return Fail(error, Just(KindOf(before.st_mode)), Result());
  // O_NONBLOCK: should the path have been swapped for a FIFO since the look
  // above, the open returns at once instead of waiting for a writer.
  const int fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(error, FromErrno(errno), Result());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int code = errno;
    ::close(fd);
    return Fail(error, FromErrno(code), Result());
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Fail(error, Just(KindOf(opened.st_mode)), Result());
  }
  const FileId id{static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)};
  std::lock_guard lock(Held().mutex);
  if (Held().ids.count(id) != 0) {
    ::close(fd);
    return Fail(error, Just(FileFailure::kInUseHere), Result());
  }
  // Shared with every other reader; refused only while a program holds the
  // file for itself.
  int locked;
  do {
    locked = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    ::close(fd);
    if (code != EWOULDBLOCK) return Fail(error, FromErrno(code), Result());
    return Fail(error, Just(FileFailure::kInUse, LockHolder(opened)), Result());
  }
  Held().ids.insert(id);
  return Result(new ReadOnlyFile(fd, static_cast<std::uint64_t>(opened.st_size), path, id.first, id.second));
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string* error) {
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t n = ::pread(static_cast<int>(handle_), into.data() + done, into.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error != nullptr) *error = std::string("read failed: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      if (error != nullptr)
        *error = "read " + std::to_string(done) + " of " + std::to_string(into.size()) + " bytes (the file shrank)";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, Existing existing,
                    FileError* error) {
  if (path.empty()) return Fail(error, Just(FileFailure::kNoName), false);
  struct stat there {};
  if (::fstatat(AT_FDCWD, path.c_str(), &there, 0) == 0) {
    if (!S_ISREG(there.st_mode)) return Fail(error, Just(KindOf(there.st_mode)), false);
    if (existing == Existing::kKeep) return Fail(error, Just(FileFailure::kExists), false);
  } else if (errno != ENOENT) {
    return Fail(error, FromErrno(errno), false);
  }

  std::string temporary;
  const int fd = CreateBeside(path, temporary);
  if (fd < 0) return Fail(error, FromErrno(errno, FileFailure::kNoFolder), false);
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(error, FromErrno(code, FileFailure::kNoFolder), false);
  };
  // mkostemp makes the file private; give it the mode any new file of this
  // process would have. The mask can only be read by setting it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return abandon(errno);
  if (!WriteAll(fd, bytes)) return abandon(errno);
  // On the disk before it takes the name, so that a crash leaves the old
  // file or the whole new one. Some file systems cannot sync at all.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return abandon(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Fail(error, FromErrno(code), false);
  }

  int renamed;
  if (existing == Existing::kReplace) {
    renamed = ::renameat(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str());
  } else {
    renamed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link fails as
      // well when the name is taken.
      renamed = ::linkat(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), 0);
      if (renamed == 0) ::unlink(temporary.c_str());
    }
  }
  if (renamed != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Fail(error, FromErrno(code), false);
  }
  return true;
}

bool CheckWritable(const std::string& path, FileError* error) {
  if (path.empty()) return Fail(error, Just(FileFailure::kNoName), false);
  struct stat there {};
  if (::fstatat(AT_FDCWD, path.c_str(), &there, 0) == 0) {
    if (!S_ISREG(there.st_mode)) return Fail(error, Just(KindOf(there.st_mode)), false);
  } else if (errno != ENOENT) {
    return Fail(error, FromErrno(errno), false);
  }
  std::string probe;
  const int fd = CreateBeside(path, probe);
  if (fd < 0) return Fail(error, FromErrno(errno, FileFailure::kNoFolder), false);
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace korrin::platform
