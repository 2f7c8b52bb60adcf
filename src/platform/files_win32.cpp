// Files on Windows. Names are UTF-8 inside the program and UTF-16 at the
// system calls (the narrow calls would read them in the ANSI code page).
//
// Readers open the file shared for reading only: any number of programs
// read it at once, a program that has it open for writing keeps them out,
// and while one reads it nobody writes, replaces or deletes it. The rule of
// one reader at a time inside this program is kept in this program's own
// table, as on the other systems.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/held_files.h"
#include "platform/win32_text.h"

namespace korrin::platform {
namespace {

using win32::Utf8FromWide;
using win32::WideFromUtf8;

template <typename Result>
Result Fail(FileError* error, FileError what, Result result) {
  if (error != nullptr) *error = std::move(what);
  return result;
}

FileError Just(FileFailure failure) {
  FileError error;
  error.failure = failure;
  return error;
}

std::string SystemWords(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view words(text != nullptr ? text : L"", length);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L'.' ||
                            words.back() == L' '))
    words.remove_suffix(1);
  std::string result = words.empty() ? "error" : Utf8FromWide(words);
  if (text != nullptr) ::LocalFree(text);
  return result + " (Windows error " + std::to_string(code) + ")";
}

// `whenNotFound`: what a missing name means here (a missing file when
// opening one, a missing folder when creating one).
FileError FromWindows(DWORD code, FileFailure whenNotFound = FileFailure::kNotFound) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return Just(whenNotFound);
    case ERROR_DIRECTORY:
      return Just(FileFailure::kNotAFolder);
    case ERROR_FILENAME_EXCED_RANGE:
      return Just(FileFailure::kNameTooLong);
    case ERROR_CANT_RESOLVE_FILENAME:
      return Just(FileFailure::kLinkLoop);
    case ERROR_ACCESS_DENIED:
      return Just(FileFailure::kPermissionDenied);
    case ERROR_WRITE_PROTECT:
      return Just(FileFailure::kReadOnly);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Just(FileFailure::kNoSpace);
    case ERROR_FILE_TOO_LARGE:
      return Just(FileFailure::kTooLarge);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Just(FileFailure::kInUse);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Just(FileFailure::kExists);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return Just(FileFailure::kBrokenPipe);
    default:
      break;
  }
  FileError error;
  error.failure = FileFailure::kOther;
  error.system = SystemWords(code);
  return error;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// What a name reaches when it is not a file on a disk, judged from its text
// alone: opening a pipe connects to its server and opening a device can act
// on it (a serial line's control lines), so neither is ever opened. Null
// for a name of a file.
const FileFailure* NonFileKindOf(std::wstring_view path) {
  static constexpr FileFailure kPipe = FileFailure::kFifo;
  static constexpr FileFailure kDevice = FileFailure::kCharacterDevice;
  static constexpr FileFailure kDisk = FileFailure::kBlockDevice;
  // \\.\ and \\?\ reach the object namespace: a pipe, a device, a disk or
  // volume, unless a drive path (\\?\C:\...) or a share (\\?\UNC\...)
  // follows.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
      IsSeparator(path[3])) {
    const std::wstring_view rest = path.substr(4);
    if (StartsWithNoCase(rest, L"pipe\\") || StartsWithNoCase(rest, L"pipe/")) return &kPipe;
    const bool drive = rest.size() >= 2 && std::iswalpha(rest[0]) && rest[1] == L':';
    if (drive && rest.size() > 3 && IsSeparator(rest[2])) return nullptr;
    if (StartsWithNoCase(rest, L"UNC\\") || StartsWithNoCase(rest, L"UNC/")) return nullptr;
    if (drive || StartsWithNoCase(rest, L"PhysicalDrive") || StartsWithNoCase(rest, L"Volume{")) return &kDisk;
    return &kDevice;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\pipe\name: a pipe on another machine.
    const std::wstring_view rest = path.substr(2);
    const std::size_t end = rest.find_first_of(L"\\/");
    if (end != std::wstring_view::npos && StartsWithNoCase(rest.substr(end + 1), L"pipe") &&
        (rest.size() == end + 5 || IsSeparator(rest[end + 5])))
      return &kPipe;
  }
  // The reserved device names stand for the device in every folder, with
  // any extension and with trailing spaces.
  std::wstring_view name = path;
  const std::size_t slash = name.find_last_of(L"\\/:");
  if (slash != std::wstring_view::npos) name = name.substr(slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (std::wstring_view device : kDevices)
    if (name.size() == device.size() && StartsWithNoCase(name, device)) return &kDevice;
  if (name.size() == 4 && (StartsWithNoCase(name, L"COM") || StartsWithNoCase(name, L"LPT")) &&
      (std::iswdigit(name[3]) || name[3] == L'\u00B9' || name[3] == L'\u00B2' || name[3] == L'\u00B3'))
    return &kDevice;
  return nullptr;
}

FileFailure KindOfType(DWORD type) {
  switch (type) {
    case FILE_TYPE_PIPE:
      return FileFailure::kFifo;
    case FILE_TYPE_CHAR:
      return FileFailure::kCharacterDevice;
    default:
      return FileFailure::kNotRegular;
  }
}

// The UTF-16 name, or why there is none.
bool WideName(const std::string& path, std::wstring* wide, FileError* error) {
  if (path.empty()) return Fail(error, Just(FileFailure::kNoName), false);
  if (!WideFromUtf8(path, wide)) {
    FileError invalid;
    invalid.failure = FileFailure::kOther;
    invalid.system = "the name is not valid UTF-8";
    return Fail(error, invalid, false);
  }
  return true;
}

// What is at a name a file is to be written to: nothing, or a regular file.
// False, with the reason, for anything else.
bool MayWriteAt(const std::wstring& wide, Existing existing, FileError* error) {
  if (const FileFailure* kind = NonFileKindOf(wide)) return Fail(error, Just(*kind), false);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    return Fail(error, FromWindows(code, FileFailure::kNoFolder), false);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(error, Just(FileFailure::kDirectory), false);
  if (existing == Existing::kKeep) return Fail(error, Just(FileFailure::kExists), false);
  return true;
}

// A new, empty, uniquely named file in the folder of `path`, open for
// writing; INVALID_HANDLE_VALUE on failure with the last error set.
HANDLE CreateBeside(const std::wstring& path, std::wstring& created) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[32];
    std::swprintf(name, 32, L".korrin-%08x", static_cast<unsigned>(random()));
    created = folder + name;
    HANDLE file = ::CreateFileW(created.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
    done += written;
  }
  return true;
}

// A rename refused because a reader has the target open reads as an access
// denial on Windows; a look at the target tells the two apart.
FileError WhyNotReplaced(const std::wstring& target, DWORD code) {
  if (code == ERROR_ACCESS_DENIED) {
    HANDLE probe = ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) return Just(FileFailure::kInUse);
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
  }
  return FromWindows(code);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(NativeHandle handle, std::uint64_t length, std::string path, std::uint64_t device,
                           std::uint64_t inode)
    : handle_(handle), device_(device), inode_(inode), length_(length), path_(std::move(path)) {}

ReadOnlyFile::~ReadOnlyFile() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  std::lock_guard lock(Held().mutex);
  Held().ids.erase({device_, inode_});
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, FileError* error) {
  using Result = std::unique_ptr<ReadOnlyFile>;
  std::wstring wide;
  if (!WideName(path, &wide, error)) return Result();
  if (const FileFailure* kind = NonFileKindOf(wide)) return Fail(error, Just(*kind), Result());
  // Looked at before opening: a folder cannot be opened as a file, and
  // would only say "permission denied".
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error, FromWindows(::GetLastError()), Result());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(error, Just(FileFailure::kDirectory), Result());
  // Shared for reading only: see the top of this file.
  HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, FromWindows(::GetLastError()), Result());
  auto refuse = [&](FileError why) {
    ::CloseHandle(file);
    return Fail(error, std::move(why), Result());
  };
  // The name's text can hide a device (a link to one, a name the look above
  // does not know): what was opened decides.
  const DWORD type = ::GetFileType(file);
  if (type != FILE_TYPE_DISK) return refuse(Just(KindOfType(type)));
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(file, &information) || !::GetFileSizeEx(file, &size))
    return refuse(FromWindows(::GetLastError()));
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refuse(Just(FileFailure::kDirectory));
  const FileId id{information.dwVolumeSerialNumber,
                  (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  std::lock_guard lock(Held().mutex);
  if (Held().ids.count(id) != 0) return refuse(Just(FileFailure::kInUseHere));
  Held().ids.insert(id);
  return Result(new ReadOnlyFile(reinterpret_cast<NativeHandle>(file), static_cast<std::uint64_t>(size.QuadPart),
                                 path, id.first, id.second));
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into, std::string* error) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < into.size()) {
    // A synchronous handle reads at the offset an OVERLAPPED names, so
    // readers on several threads never share a file position.
    const std::uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, into.data() + done, want, &got, &position)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_HANDLE_EOF) {
        if (error != nullptr) *error = "read failed: " + SystemWords(code);
        return false;
      }
      got = 0;
    }
    if (got == 0) {
      if (error != nullptr)
        *error = "read " + std::to_string(done) + " of " + std::to_string(into.size()) + " bytes (the file shrank)";
      return false;
    }
    done += got;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, Existing existing,
                    FileError* error) {
  std::wstring wide;
  if (!WideName(path, &wide, error) || !MayWriteAt(wide, existing, error)) return false;

  std::wstring temporary;
  HANDLE file = CreateBeside(wide, temporary);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, FromWindows(::GetLastError(), FileFailure::kNoFolder), false);
  auto abandon = [&](DWORD code) {
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return Fail(error, FromWindows(code, FileFailure::kNoFolder), false);
  };
  if (!WriteAll(file, bytes)) return abandon(::GetLastError());
  // On the disk before it takes the name, so that a crash leaves the old
  // file or the whole new one.
  if (!::FlushFileBuffers(file)) return abandon(::GetLastError());
  ::CloseHandle(file);

  const DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == Existing::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(temporary.c_str(), wide.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Fail(error, WhyNotReplaced(wide, code), false);
  }
  return true;
}

bool CheckWritable(const std::string& path, FileError* error) {
  std::wstring wide;
  if (!WideName(path, &wide, error) || !MayWriteAt(wide, Existing::kReplace, error)) return false;
  std::wstring probe;
  HANDLE file = CreateBeside(wide, probe);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, FromWindows(::GetLastError(), FileFailure::kNoFolder), false);
  ::CloseHandle(file);
  ::DeleteFileW(probe.c_str());
  return true;
}

}  // namespace korrin::platform
