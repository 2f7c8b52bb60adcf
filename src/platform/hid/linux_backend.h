// The Linux backend of the HID layer: hidraw nodes through hidapi, removal
// notifications from a libudev monitor. Everything of hidapi and libudev stays
// inside linux_backend.cpp; this header is all a front end needs.
//
// What the calls of hid.h mean here:
// - Enumerate lists every hidraw node once, in node-number order, with the
//   vendor and product ids of the HID device and the version number of its USB
//   parent (0 for a device without one, such as a virtual uhid device). Nodes
//   come from hidapi, which knows devices on USB, Bluetooth, I2C and SPI and
//   leaves out those on the virtual bus. The
//   path is the node, /dev/hidrawN; after an unplug the same device may come
//   back under another number, so a path is never worth keeping across scans.
// - Enumerate, while the removal monitor listens, lists the nodes again only
//   when it has reported a hidraw node appearing or going since the last
//   list, or when the last full list is older than kFullEnumerationInterval
//   (a safety net for an event the socket dropped); otherwise it answers from
//   that list. A node that appears is thus listed by the first call after its
//   event, and an idle program's 10 Hz scan costs almost nothing. Without a
//   monitor every call lists the nodes.
// - Open opens the node for reading and writing. When that fails, the error
//   text says why in words an operator can act on (for a node he may not open:
//   what the front end advises, such as installing its udev rule).
// - Open takes an exclusive lock on the node (flock, not waiting) before
//   hidapi opens it, and holds it until Close. hidraw lets any number of
//   programs open one node, and two programmers on one device would
//   interleave their frames; the lock makes the second one leave it alone.
//   A node locked by another process is not even opened: the open fails with
//   "in use by process N" (or "in use by another program" where the kernel
//   names none), said once per node on the diagnostics sink, and again only
//   after the node has gone and come back.
// - Write sends exactly one 4096-byte output report; byte 0 is the report id.
// - Read waits at most its bound for one input report. hidraw keeps input
//   reports queued in the kernel until they are read, so a report that came
//   before the read is delivered first. Bytes of the buffer beyond a report
//   shorter than 4096 are zeroed.
// - Cancel: hidraw has no asynchronous requests to abandon; writes complete
//   before the call returns and queued input stays queued. Cancel therefore
//   means "wake the reads that are waiting now": each of them returns kFailed
//   within a few milliseconds. Reads that start after Cancel are unaffected,
//   so the channel's cancel-before-every-write does no harm.
// - DiscardInput reads without waiting until the node's queue is empty.
// - Close waits for a call in flight on another thread to leave hidapi (at
//   most one read slice), then releases the device; later calls fail.
// - Removal notifications come from a monitor thread, with the node path of
//   each removed hidraw device. Its netlink source is "udev" where udevd runs
//   (its control socket /run/udev/control exists) and "kernel" elsewhere
//   (containers, a bare initramfs).
// - Where no monitor can be made (netlink refused, as in some sandboxes) the
//   removal of an open node is noticed by the node itself: a thread waits on
//   every open node for the hang-up the kernel signals when the device goes,
//   and checks every kHangupCheckInterval that the node still exists. Either
//   way the removal is delivered within a fraction of a second. One line on
//   the diagnostics sink says that this is the source in use, and why.
//
// - Port: with LinuxBackendOptions::port set, Enumerate lists only the nodes
//   whose physical port (PhysicalPort below) is that one, so a program bound
//   to one port never sees, and never attaches, a device plugged in anywhere
//   else.
//
// Diagnostics: unlike the rest of the HID layer this backend has one thing to
// say on its own, because only it knows the reason: the first time an
// interface of the watched vendor is found but cannot be opened, it writes one
// line naming the path and the reason to the diagnostics sink (standard error
// unless the front end gives another). The same goes, once, for a removal
// monitor that cannot be started (naming the source used instead), and for a
// node that another process holds. The program's own log never sees these.
// The backend is generic: which vendor is watched, the name that begins each
// line and the advice for a node without permission are the front end's, in
// LinuxBackendOptions.
//
// Error convention: as hid.h; an open that fails says why in its error text.
// Threads: as hid.h; the diagnostics sink is called from the thread of the
// call that has something to say (Open, or the removal monitor's thread).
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

struct LinuxBackendOptions {
  // Interfaces of this vendor that cannot be opened are reported once per
  // path; nullopt reports every interface that cannot be opened.
  std::optional<std::uint16_t> noticeVendor;
  // The name that begins each diagnostic line ("NAME: ..."); empty takes the
  // name the process was started under.
  std::string programName;
  // What an operator may do about a node he has no permission to open; it
  // follows "permission denied: " in the reason. Empty: the reason is
  // "permission denied" alone.
  std::string permissionAdvice;
  // Where diagnostic lines go (one call per line, no trailing newline). Null
  // writes them to standard error.
  std::function<void(const std::string& line)> diagnostics;
  // "udev", "kernel", or empty to choose as described above. "none" makes
  // no monitor at all, as where netlink is refused.
  std::string monitorSource;
  // Only the nodes on this physical port; nullopt: every node.
  std::optional<std::string> port;
  // Seams for tests. `listNodes` stands in for hidapi's list of every hidraw
  // node; `now` for the steady clock that times the full enumeration.
  std::function<std::vector<InterfaceRecord>()> listNodes;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The safety net of event-driven enumeration (see Enumerate above).
inline constexpr std::chrono::seconds kFullEnumerationInterval{10};
// How often, without a monitor, open nodes are checked for having gone.
inline constexpr std::chrono::milliseconds kHangupCheckInterval{250};

std::shared_ptr<Backend> MakeLinuxBackend(LinuxBackendOptions options = {});

// The physical port of a hidraw node: the HID device's physical path as the
// kernel reports it (udev's HID_PHYS) without its interface suffix
// ("/input0"), so that every interface of one device has the port it is
// plugged into: "usb-0000:00:14.0-2.1" for port 1 of the hub on port 2 of
// that controller. A virtual (uhid) device has the phys string its creator
// gave it. Empty when the node has none or is gone.
std::string PhysicalPort(const std::string& node);

// Every present interface of `vendor`, in node order (node: /dev/hidrawN;
// port: PhysicalPort(node)). Opens nothing: whether another program holds a
// node is read from the kernel's list of locks.
std::vector<PresentInterface> ListPresent(std::uint16_t vendor);

// The netlink source the backend picks when none is given: "udev" when
// udevd's control socket exists, else "kernel".
std::string DefaultMonitorSource();

}  // namespace korrin::hid
