// The parts of the files layer that every platform shares: the words for a
// failure, what a C library error number means as a failure, and the end of
// standard output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file_errors.h"
#include "platform/files.h"

namespace korrin::platform {

// Turns file failures into words and C library error numbers into failures, and finishes standard
// output. Reason gives the text for a FileError; FileErrorFromErrno builds one from an errno code,
// keeping the system's own words only for codes it has no failure for. FinishStandardOutput uses
// that mapping when flushing fails. Once SIGPIPE is ignored, a write to a reader that has gone
// fails with EPIPE, which becomes kBrokenPipe.
std::string FileError::Reason() const {
  switch (failure) {
    case FileFailure::kNoName: return "no file name";
    case FileFailure::kNotFound: return "no such file";
    case FileFailure::kNoFolder: return "no such folder";
    case FileFailure::kNotAFolder: return "a part of the path is not a folder";
    case FileFailure::kNameTooLong: return "the name is longer than the system allows";
    case FileFailure::kLinkLoop: return "a loop of symbolic links";
    case FileFailure::kPermissionDenied: return "permission denied";
    case FileFailure::kReadOnly: return "a read-only file system";
    case FileFailure::kNoSpace: return "no space left on the disk";
    case FileFailure::kTooLarge: return "larger than this process may write";
    case FileFailure::kDirectory: return "a directory";
    case FileFailure::kFifo: return "a FIFO";
    case FileFailure::kSocket: return "a socket";
    case FileFailure::kCharacterDevice: return "a character device";
    case FileFailure::kBlockDevice: return "a block device";
    case FileFailure::kNotRegular: return "not a regular file";
    case FileFailure::kInUse:
      // With holder 412 this gives "in use by another program (pid 412)"; a holder of 0 or below
      // leaves the id out.
      return holder > 0 ? "in use by another program (pid " + std::to_string(holder) + ")"
                        : "in use by another program";
    case FileFailure::kInUseHere: return "in use by this program";
    case FileFailure::kExists: return "already exists";
    case FileFailure::kBrokenPipe: return "the reader has gone (broken pipe)";
    case FileFailure::kOther: break;
  }
  // kOther falls through to the recorded system text, or to "failed" when none was recorded.
  return system.empty() ? "failed" : system;
}

FileError FileErrorFromErrno(int code, FileFailure whenNotFound) {
  FileError error;
  switch (code) {
    // The caller decides what a missing name means: a missing file when opening, a missing folder
    // when creating.
    case ENOENT: error.failure = whenNotFound; break;
    case ENOTDIR: error.failure = FileFailure::kNotAFolder; break;
    case ENAMETOOLONG: error.failure = FileFailure::kNameTooLong; break;
    case ELOOP: error.failure = FileFailure::kLinkLoop; break;
    case EACCES:
    case EPERM: error.failure = FileFailure::kPermissionDenied; break;
    case EROFS: error.failure = FileFailure::kReadOnly; break;
    case ENOSPC: error.failure = FileFailure::kNoSpace; break;
    case EFBIG: error.failure = FileFailure::kTooLarge; break;
    case EISDIR: error.failure = FileFailure::kDirectory; break;
    case EEXIST: error.failure = FileFailure::kExists; break;
    case EPIPE: error.failure = FileFailure::kBrokenPipe; break;
    default:
      error.failure = FileFailure::kOther;
      // Only unmapped codes record system words, since Reason reads `system` only for kOther.
      error.system = std::strerror(code);
      break;
  }
  return error;
}

void KeepRunningOnClosedOutput() {
#ifdef SIGPIPE
  // With SIGPIPE ignored, a write to a closed pipe returns EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool FinishStandardOutput(FileError* error) {
  // errno is cleared so that a failed flush that sets no code can be told apart.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int code = errno;
  // ferror also reports an earlier failed write, even when this flush succeeded.
  if (flushed && !std::ferror(stdout)) return true;
  if (error != nullptr) {
    // The errno code is used only when this flush failed and set one; otherwise only the loss is
    // known.
    if (!flushed && code != 0) {
      *error = FileErrorFromErrno(code, FileFailure::kNotFound);
    } else {
      // An earlier write failed and its reason is gone; the loss is not.
      *error = FileError{FileFailure::kOther, 0, "an earlier write failed"};
    }
  }
  return false;
}

}  // namespace korrin::platform
