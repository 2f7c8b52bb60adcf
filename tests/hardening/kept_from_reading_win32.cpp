/*
 * Holds the file open for writing, sharing both reading and writing, until destruction, so that a
 * read-only open sharing reading only is refused; the constructor makes such an open and records
 * whether it was refused.
 */
#include <windows.h>

#include <string>

#include "kept_from_reading.h"
#include "platform/files.h"

namespace korrin::testing {

KeptFromReading::KeptFromReading(const std::string& path) {
  const std::wstring wide = platform::PathFromUtf8(path).wstring();
  HANDLE writer = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return;
  writer_ = writer;
  HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD why = ::GetLastError();
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  // Only a refusal for sharing counts; any other error leaves works_ false.
  works_ = reader == INVALID_HANDLE_VALUE && why == ERROR_SHARING_VIOLATION;
}

KeptFromReading::~KeptFromReading() {
  if (writer_ != nullptr) ::CloseHandle(static_cast<HANDLE>(writer_));
}

}  // namespace korrin::testing
