// What the program tells an operator about one of its devices that it finds
// but cannot open. The HID backends are generic; the vendor they watch, the
// name that begins their notice and the advice for a node without
// permission are the program's, and each front end hands them over when it
// makes its backend.
//
// Header only, no state: the options are built on the front end's thread
// before the backend exists. Only front ends that make the Linux backend
// include this file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/hid/linux_backend.h"

namespace korrin::ui {

// Only the programmer's own devices are worth a notice; a keyboard that
// cannot be opened is none of the program's business.
inline constexpr std::uint16_t kNoticeVendorId = 0x16D0;
// The rule of packaging/udev that gives the user access to those devices.
inline constexpr const char* kUdevRuleFile = "70-korrin-hid.rules";
// Begins the notice when the process was started without a name.
inline constexpr const char* kFallbackProgramName = "korrin-hid";

// `argv0` is main's argv[0], or null. The notice is named as the program was
// started (argv[0] after its last '/'), as command line tools name
// themselves in their messages.
inline hid::LinuxBackendOptions LinuxHidOptions(const char* argv0) {
  hid::LinuxBackendOptions options;
  options.noticeVendor = kNoticeVendorId;
  const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
  const char* name = slash != nullptr ? slash + 1 : argv0;
  options.programName = name != nullptr && *name != '\0' ? name : kFallbackProgramName;
  options.permissionAdvice = std::string("install the udev rule ") + kUdevRuleFile + " (see the README)";
  return options;
}

}  // namespace korrin::ui
