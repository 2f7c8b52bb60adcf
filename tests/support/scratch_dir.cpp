#include "scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace korrin::testing {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) throw std::runtime_error("no temporary folder: " + error.message());
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory is false for a folder that is there already, so a name
  // taken by another run is never shared, only tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (prefix + "-" + std::to_string(random() % 1000000000u));
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   error);
      root_ = candidate;
      return;
    }
    if (error) throw std::runtime_error("cannot make " + candidate.string() + ": " + error.message());
  }
  throw std::runtime_error("cannot make a folder named " + prefix + "-* in " + base.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken its own rights away (to make a file unreadable).
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

namespace {

// The standard library's narrow paths are in the ANSI code page on Windows;
// its UTF-8 ones are the same everywhere.
std::filesystem::path FromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string ScratchDir::Path(const std::string& name) const {
  const std::u8string path = (root_ / FromUtf8(name)).u8string();
  return std::string(path.begin(), path.end());
}

std::string ScratchDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = Path(name);
  std::ofstream out(FromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

bool SetSparseLength(const std::string& path, std::uint64_t length) {
#ifdef _WIN32
  HANDLE file = ::CreateFileW(FromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  // Not every file system has sparse files; the length is set either way.
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  const bool done = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return done;
#else
  if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary);
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
#endif
}

}  // namespace korrin::testing
