// UTF-8 inside the program, UTF-16 at the Windows calls: the two
// conversions, for the platform layer's Windows files only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace korrin::platform::win32 {

inline std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// False when `utf8` is not valid UTF-8 or holds a zero character, which no
// Windows name can.
inline bool WideFromUtf8(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.find('\0') != std::string_view::npos) return false;
  if (utf8.empty()) return true;
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return false;
  wide->assign(static_cast<std::size_t>(size), L'\0');
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                               wide->data(), size) == size;
}

}  // namespace korrin::platform::win32
