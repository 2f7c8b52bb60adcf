// The Windows backend of the HID layer: interfaces of the HID class through
// SetupAPI and hid.dll, report I/O as overlapped reads and writes on the
// interface, removal notifications from WM_DEVICECHANGE. Everything of
// Windows stays inside windows_backend.cpp and windows_calls.h; this header
// is all a front end needs.
//
// What the calls of hid.h mean here:
// - Enumerate lists the present interfaces of the HID interface class
//   (SetupDiGetClassDevsW with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) in the
//   order SetupAPI gives them. The path is the interface path, such as
//   \\?\hid#vid_16d0&pid_0fe0#...#{4d1e55b2-...}, in UTF-8; the identity is
//   HidD_GetAttributes' vendor id, product id and version number (bcdDevice
//   on USB). Reading the identity needs a handle: each interface is opened
//   with no access rights, which Windows grants even for the keyboards and
//   mice it keeps for itself and for a device another program holds, and
//   closed again at once. An interface whose path cannot be read has no
//   path; one that cannot be opened that way, or that gives no attributes,
//   has none; a scan passes over both.
// - Open opens the path for reading and writing, shared, with
//   FILE_FLAG_OVERLAPPED, and refuses it unless hid.dll gives its attributes
//   (a path to a plain file is no HID interface). When that fails, the error
//   text says why in words an operator can act on.
// - Open first claims the device, and holds the claim until Close: the
//   claim is a named section in the session namespace
//   ("Local\korrin-hid-device-" and a hash of the interface path, its
//   letters' case folded), made by the process that holds the device, with
//   that process's id in it. Windows lets any number of programs open one
//   interface, and ours must share it with the rest of the system, so two
//   programmers on one device would interleave their frames; the claim
//   makes the second one leave it alone. A device whose section another
//   process made is not even opened: the open fails with "in use by process
//   N" ("in use by another program" in the moment before the holder has
//   written its id), said once per device on the diagnostics sink, naming
//   the process, and again only after the device has gone and come back.
//   The section goes with its holder's last handle, so a holder that crashed
//   leaves the device free.
// - Write sends exactly one 4096-byte output report (byte 0 the report id)
//   and waits at most the write bound for the device to take it; a write
//   that is still pending then is cancelled and fails. The byte count Windows
//   reports back is not examined: Wine reports one byte less than it wrote.
// - Read starts one overlapped read of up to 4096 bytes and waits at most
//   its bound on the request's event. When the bound passes, it cancels that
//   request (CancelIoEx) and waits for the cancellation to finish
//   (GetOverlappedResult), so nothing is written into memory after Read
//   returns; a report that completed the request meanwhile is delivered. The
//   HID class driver keeps input reports queued until they are read, so a
//   report that came before the read is delivered first. Bytes of the buffer
//   beyond a report shorter than 4096 are zeroed; a read that does not
//   deliver leaves the buffer as it was.
// - Cancel abandons the I/O pending on the interface (CancelIoEx on the
//   handle): a waiting read returns kFailed and a waiting write false, at
//   once. Reads and writes that start after Cancel are unaffected.
// - DiscardInput drops the input reports the class driver has queued for the
//   handle (HidD_FlushQueue) and waits for nothing.
// - Close cancels what is pending, waits for calls in flight on other
//   threads to leave the system calls, then closes the handle (a handle
//   value that Windows may hand out again is never used after its close).
//   Later calls fail without reaching the system.
// - Removal notifications come from a thread of the backend that owns a
//   message-only window, registered with RegisterDeviceNotificationW for
//   device-interface broadcasts of the HID class. Each DBT_DEVICEREMOVECOMPLETE
//   of that class is passed on with its interface path. The broadcast may
//   spell a path in another letter case than SetupAPI did, so it is compared
//   without regard to case with the paths the last enumeration and the open
//   interfaces have, and passed on as they spell it (as the broadcast spells
//   it when none matches).
//
// - Port: the physical port of an interface is the location path Windows
//   gives the nearest device above the interface's own that has one (its
//   USB device; the USB interface of a composite device, whose part
//   "#USBMI(n)" is left out so that all interfaces of one device share it),
//   such as "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)" for port 1 of
//   the hub on port 2 of that controller. It names the controller and the
//   chain of hub ports, so it stays the same for whatever device is plugged
//   into that port, however often. Empty where Windows gives no location
//   (Wine 8 gives none, nor a parent). With WindowsBackendOptions::port set,
//   Enumerate lists only the interfaces on that port.
//
// Diagnostics: as on Linux, only the backend knows why an interface of the
// watched vendor could not be opened: the first time that happens for a
// path it writes one line naming the path and the reason to the diagnostics
// sink. The same goes, once, for removal notifications that cannot be set
// up. The program's own log never sees these. The backend is generic: which
// vendor is watched and the name that begins each line are the front end's,
// in WindowsBackendOptions.
//
// Paths are UTF-8 throughout the program and UTF-16 at the system calls.
//
// Error convention: as hid.h; an open that fails says why in its error text.
// Threads: as hid.h; the diagnostics sink is called from the thread of the
// call that has something to say (Open, or SetRemovalCallback when the
// removal watcher cannot be set up), and the removal callback from the
// watcher's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace korrin::hid {

class WindowsCalls;

struct WindowsBackendOptions {
  // Interfaces of this vendor that cannot be opened are reported once per
  // path; nullopt reports every interface that cannot be opened.
  std::optional<std::uint16_t> noticeVendor;
  // The name that begins each diagnostic line; empty takes the executable's
  // file name without its extension.
  std::string programName;
  // Where diagnostic lines go (one call per line, no trailing newline). Null
  // writes them to standard error.
  std::function<void(const std::string& line)> diagnostics;
  // How long a write may wait for the device to take its report.
  std::chrono::milliseconds writeBound{1000};
  // Only the interfaces on this physical port; nullopt: every interface.
  std::optional<std::string> port;
  // The system calls; null means Windows' own. Tests put a fake here.
  std::shared_ptr<WindowsCalls> calls;
};

std::shared_ptr<Backend> MakeWindowsBackend(WindowsBackendOptions options = {});

// The physical port of a present interface (see Port above), its path
// compared without regard to letter case; empty when it has none or is gone.
std::string PhysicalPort(const std::string& path, std::shared_ptr<WindowsCalls> calls = nullptr);

// Every present interface of `vendor`, in SetupAPI's order. `holder` is the
// process whose claim (see Open) is on the interface; otherwise -1 when
// another program has it open without sharing it (an open for reading and
// writing is refused for sharing), for which Windows names no process; 0
// when neither.
std::vector<PresentInterface> ListPresent(std::uint16_t vendor, std::shared_ptr<WindowsCalls> calls = nullptr);

}  // namespace korrin::hid
