// Files: the one way the program opens and reads a file from disk, the one
// way the tools write one, and the end of the command-line programs'
// standard output.
//
// A file is opened for reading only. Within one program a file is held by
// one reader at a time: while it is open, another open of the same file by
// this program (from any thread) fails, so the image being transferred cannot
// be taken up a second time. Programs share it: each reader also takes a
// shared advisory lock, so any number of programs read the same file at
// once, and only a program that locks it for itself (to write it in place)
// keeps the readers out, and they it. Our own writes never change a file
// under a reader: they replace the name, and an open file keeps its bytes.
// Only regular files are opened; a directory, FIFO, socket or device node is
// refused without blocking and without reading anything from it.
//
// On Windows the share mode keeps the other programs apart: readers share
// the file for reading only, so a program that has it open for writing
// keeps them out (kInUse), and while one of them reads it no program can
// write, replace or delete it; our own writes to a file being read fail
// there too. Named pipes count as FIFOs, and a name that reaches a device
// (NUL, COM1, \\.\...) is refused from the name alone.
//
// A file is written whole or not at all: into a new file beside it, which is
// then renamed into place. Readers never see a partial file, and a write
// that fails (a full disk) leaves nothing behind.
//
// Why something failed is data (FileError): a failure that every platform
// knows, which the front ends may put in words (Reason) or act on. The
// window shows its own texts and never these.
//
// Names are used as given: a relative name is opened relative to the working
// folder, however deep that folder lies. They are UTF-8 on every system (on
// Windows they become UTF-16 at the system calls, so any name the file
// system can hold opens).
//
// Error convention: Open returns null, the others return false on failure;
// when an error record is given it says why. Nothing here throws, and the
// destructor only closes. Thread rules: any thread; FinishStandardOutput and
// KeepRunningOnClosedOutput from the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace korrin::platform {

enum class FileFailure {
  kNoName,            // the name is empty
  kNotFound,          // nothing of that name
  kNoFolder,          // the folder to create it in does not exist
  kNotAFolder,        // a part of the path on the way is not a folder
  kNameTooLong,       // longer than the system allows
  kLinkLoop,          // symbolic links that lead round in a circle
  kPermissionDenied,  //
  kReadOnly,          // a read-only file system
  kNoSpace,           // the disk is full
  kTooLarge,          // beyond the size this process may write
  kDirectory,         // the name is that of something other than a regular file:
  kFifo,              //   (on Windows: a named pipe)
  kSocket,            //
  kCharacterDevice,   //
  kBlockDevice,       //
  kNotRegular,        //   (another kind)
  kInUse,             // another program holds it for itself (holder: its process, when the system can tell)
  kInUseHere,         // another reader of this very program holds it
  kExists,            // asked not to replace, and something is there
  kBrokenPipe,        // standard output: the reader has gone
  kOther,             // anything else; `system` has the system's own words
};

struct FileError {
  FileFailure failure = FileFailure::kOther;
  long holder = 0;     // kInUse: the holding process's id, 0 when unknown
  std::string system;  // kOther: the system's description

  // The reason in words, without the file's name: "no such file", "a
  // directory", "in use by another program (pid 412)".
  std::string Reason() const;
};

class ReadOnlyFile {
 public:
  // Opens `path` (symbolic links are followed), takes this program's hold
  // and the shared lock.
  [[nodiscard]] static std::unique_ptr<ReadOnlyFile> Open(const std::string& path, FileError* error = nullptr);

  ~ReadOnlyFile();  // releases the hold and closes
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The length in bytes as the file system reported it when the file was
  // opened (the full 64-bit length, never truncated).
  std::uint64_t Length() const { return length_; }

  // Reads exactly into.size() bytes starting at `offset`. False when fewer
  // bytes could be read (the file shrank, or an I/O error); `error` then
  // says why.
  [[nodiscard]] bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string* error = nullptr);

  const std::string& path() const { return path_; }

 private:
  // The system's own handle: a descriptor, or a Windows HANDLE.
  using NativeHandle = std::intptr_t;
  ReadOnlyFile(NativeHandle handle, std::uint64_t length, std::string path, std::uint64_t device,
               std::uint64_t inode);
  NativeHandle handle_;
  // Which file this program holds: device and inode numbers, or on Windows
  // the volume's serial number and the file's index.
  std::uint64_t device_;
  std::uint64_t inode_;
  std::uint64_t length_;
  std::string path_;
};

// What may already be at the name a file is written to. Only a regular file
// (or a symbolic link, which is itself replaced) can ever be replaced; a
// directory, FIFO or device is refused without being opened.
enum class Existing {
  kReplace,  // a regular file there is replaced
  kKeep,     // anything there is kept, and the write fails with kExists
};

// Writes `bytes` as the whole content of `path`, with the mode a newly
// created file gets.
[[nodiscard]] bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, Existing existing,
                                  FileError* error = nullptr);

// Whether WriteWholeFile(path, ..., kReplace) could succeed now, so that a
// long run can refuse a bad output name before it starts: what is at `path`
// is nothing or a regular file, and a file can be created beside it (one is
// created and removed again). Says nothing about the space that is left.
[[nodiscard]] bool CheckWritable(const std::string& path, FileError* error = nullptr);

// For programs whose standard output is their product: a reader that goes
// away makes the next write fail (kBrokenPipe) instead of ending the
// program unannounced. Call once at start, before any thread starts.
void KeepRunningOnClosedOutput();

// Pushes out what standard output still buffers. False when that or any
// earlier write to it failed, so that some output was lost.
[[nodiscard]] bool FinishStandardOutput(FileError* error = nullptr);

// Paths inside the program are UTF-8 text. These convert to and from the
// standard library's paths, whose narrow strings on Windows would be in the
// ANSI code page instead (and lose every character outside it).
inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace korrin::platform
