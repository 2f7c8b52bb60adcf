/*
 * Answers the Windows HID enumeration, device-tree, file, overlapped I/O, wait,
 * device-notification and named-section calls from interfaces a test scripts with Add, keeping all
 * state behind one mutex. The code under test enumerates present interfaces through device sets,
 * opens their paths as handles, and issues reads and writes that wait as pending requests keyed by
 * their OVERLAPPED. Scripting calls such as Arrive, Unplug and CancelIoEx end those requests
 * through CompleteLocked, which also leaves a result for GetOverlappedResult to collect. Irregular
 * uses are appended to a misuse list for the tests to inspect instead of stopping the call. Named
 * sections sit on real page-file mappings, kept alive by counted references from handles and
 * views, each tagged with the process id that EndProcess later tears down.
 */
#include "fake_windows_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace korrin::hid::testing {
namespace {

// Larger than any claim needs; what Windows rounds a section up to anyway.
constexpr DWORD kSectionSize = 4096;

// Every failing call sets the thread's last error as its very last act, after
// the fake's locks are released, so that nothing in between can change it.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Ordinal comparison with case ignored, so an interface opens whatever the letter case of the path
// the caller passes.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Encodes an interface and its depth in the device tree as one number; for example interface 2 at
// level 0 is 300 and its parent is 301. Decoding by division and remainder only works while the
// depth stays below 100.
DEVINST DeviceNumber(int iface, std::size_t level) { return static_cast<DEVINST>((iface + 1) * 100 + level); }

}  // namespace

FakeWindowsCalls::FakeWindowsCalls() = default;
// Releases the real mappings still held: views of ended processes, live views, then the memory
// behind every remaining section.
FakeWindowsCalls::~FakeWindowsCalls() {
  for (const void* base : endedViews_) ::UnmapViewOfFile(base);
  for (const auto& [base, view] : views_) ::UnmapViewOfFile(base);
  for (const auto& [name, section] : sections_) ::CloseHandle(section.memory);
}

// interfaces_, present_ and written_ are parallel vectors indexed by the returned number, so each
// must grow by one here; a new interface starts plugged in.
int FakeWindowsCalls::Add(FakeInterface iface) {
  std::lock_guard lock(mutex_);
  interfaces_.push_back(std::move(iface));
  present_.push_back(true);
  written_.emplace_back();
  return static_cast<int>(interfaces_.size()) - 1;
}

// No bounds check: the index must come from Add. Walks backwards because CompleteLocked erases
// entry i, which leaves the lower indices still to visit unchanged.
void FakeWindowsCalls::Unplug(int iface) {
  std::lock_guard lock(mutex_);
  present_[iface] = false;
  for (std::size_t i = pending_.size(); i-- > 0;) {
    if (pending_[i].iface == iface) CompleteLocked(i, ERROR_DEVICE_NOT_CONNECTED, nullptr, 0);
  }
}

// Only restores presence; requests failed by Unplug stay failed, and reads resume with whatever
// reports are still queued.
void FakeWindowsCalls::Replug(int iface) {
  std::lock_guard lock(mutex_);
  present_[iface] = true;
}

// The first pending read on the interface (a null buffer marks a write) takes the report, cut to
// the request's size: a 64-byte report into a 32-byte request transfers 32. With no read waiting,
// the report queues for the next ReadFile.
void FakeWindowsCalls::Arrive(int iface, std::vector<std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].iface == iface && pending_[i].buffer) {
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(report.size(), pending_[i].size));
      CompleteLocked(i, 0, report.data(), count);
      return;
    }
  }
  interfaces_[iface].input.push_back(std::move(report));
}

// The hook runs at the start of every ReadFile, outside the lock, so it may call back into this
// object.
void FakeWindowsCalls::OnReadFile(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onReadFile_ = std::move(hook);
}

// Once set, every later CancelIoEx completes pending reads successfully with this report instead
// of aborting them; writes are still aborted.
void FakeWindowsCalls::AnswerOnCancel(std::vector<std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  answerOnCancel_ = std::move(report);
}

// Decides whether WaitForSingleObject really waits on an unsignalled object or returns
// WAIT_TIMEOUT at once.
void FakeWindowsCalls::SetBlockingWaits(bool blocking) {
  std::lock_guard lock(mutex_);
  blockingWaits_ = blocking;
}

// A nonzero error makes SetupDiGetClassDevsW fail with it; zero makes it succeed again.
void FakeWindowsCalls::FailClassDevs(DWORD error) {
  std::lock_guard lock(mutex_);
  classDevsError_ = error;
}

void FakeWindowsCalls::FailRegistration(DWORD error) {
  std::lock_guard lock(mutex_);
  registrationError_ = error;
}

// opens_ stores closed as false when the open is recorded, so the flag is taken from the handle's
// current state; failed opens carry INVALID_HANDLE_VALUE, which is never in handles_, and so stay
// unclosed.
std::vector<FakeWindowsCalls::Opened> FakeWindowsCalls::Opens() const {
  std::lock_guard lock(mutex_);
  std::vector<Opened> opens = opens_;
  for (Opened& open : opens) {
    if (auto it = handles_.find(open.handle); it != handles_.end()) open.closed = it->second.closed;
  }
  return opens;
}

std::vector<std::string> FakeWindowsCalls::Misuse() const {
  std::lock_guard lock(mutex_);
  return misuse_;
}

std::vector<DWORD> FakeWindowsCalls::WaitBounds() const {
  std::lock_guard lock(mutex_);
  return waitBounds_;
}

std::vector<std::vector<std::uint8_t>> FakeWindowsCalls::Written(int iface) const {
  std::lock_guard lock(mutex_);
  return written_[iface];
}

int FakeWindowsCalls::CancelCalls() const {
  std::lock_guard lock(mutex_);
  return cancelCalls_;
}

std::size_t FakeWindowsCalls::Pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// Completions that GetOverlappedResult has not yet collected.
std::size_t FakeWindowsCalls::Unfinished() const {
  std::lock_guard lock(mutex_);
  return results_.size();
}

// Counts section handles as well as device handles.
std::size_t FakeWindowsCalls::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const auto& entry) { return !entry.second.closed; }));
}

int FakeWindowsCalls::SetsCreated() const {
  std::lock_guard lock(mutex_);
  return setsCreated_;
}

int FakeWindowsCalls::SetsDestroyed() const {
  std::lock_guard lock(mutex_);
  return setsDestroyed_;
}

// Blocks the test thread for up to kGuard until some thread is inside a blocking
// WaitForSingleObject, which signals changed_ when it enters; false if that never happens.
bool FakeWindowsCalls::WaitUntilWaiting() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kGuard, [&] { return waiting_ > 0; });
}

// Returns true as soon as any unregistration has been counted, false after kGuard.
bool FakeWindowsCalls::WaitUntilUnregistered() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kGuard, [&] { return registration_.unregistered > 0; });
}

FakeWindowsCalls::Registration FakeWindowsCalls::Registered() const {
  std::lock_guard lock(mutex_);
  return registration_;
}

// Callers hold mutex_; the list is only read through Misuse, which copies it.
void FakeWindowsCalls::MisuseLocked(std::string what) { misuse_.push_back(std::move(what)); }

// Admits a device call on the handle. An unknown, section or closed handle is refused and
// recorded; a handle of an ended process is refused silently. Each success counts the call as
// inside the handle and must be paired with LeaveLocked, which CloseHandle relies on to spot a
// close racing a call.
FakeWindowsCalls::HandleState* FakeWindowsCalls::EnterLocked(HANDLE handle, const char* call) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    MisuseLocked(std::string(call) + " on a handle never opened");
    return nullptr;
  }
  // Ended handles are also marked closed, so this test must come before the closed test to keep
  // them out of the misuse list.
  if (it->second.ended) return nullptr;
  if (!it->second.section.empty()) {
    MisuseLocked(std::string(call) + " on a section's handle");
    return nullptr;
  }
  if (it->second.closed) {
    MisuseLocked(std::string(call) + " on a closed handle");
    return nullptr;
  }
  ++it->second.callsInside;
  return &it->second;
}

void FakeWindowsCalls::LeaveLocked(HANDLE handle) { --handles_.at(handle).callsInside; }

// The request is copied before erase, since erase invalidates a reference into pending_. Data is
// copied only on success into a read's buffer, but the count is reported for writes too. Internal
// and InternalHigh get the error and count, results_ keeps them for GetOverlappedResult, and the
// event plus changed_ wake anyone waiting.
void FakeWindowsCalls::CompleteLocked(std::size_t index, DWORD error, const std::uint8_t* data, DWORD count) {
  Request request = pending_[index];
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  if (error == 0 && request.buffer && data) std::memcpy(request.buffer, data, count);
  request.overlapped->Internal = error;
  request.overlapped->InternalHigh = error == 0 ? count : 0;
  results_[request.overlapped] = Result{error, error == 0 ? count : 0};
  SetEvent(request.overlapped->hEvent);
  changed_.notify_all();
}

// Matches absent interfaces as well; callers check present_ themselves. Returns the first match,
// or -1.
int FakeWindowsCalls::FindLocked(const std::wstring& path) const {
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    if (SamePath(interfaces_[i].path, path)) return static_cast<int>(i);
  }
  return -1;
}

// --- enumeration ----------------------------------------------------------------

void FakeWindowsCalls::HidD_GetHidGuid(GUID* guid) { *guid = kHidClass; }

// The misuse checks record but do not stop the call. Set values step by 0x10 from nextSet_, and
// the set snapshots the interfaces present now, so later Add or Unplug calls do not change it. On
// a scripted failure the result stays INVALID_HANDLE_VALUE.
HDEVINFO FakeWindowsCalls::SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
  DWORD error = 0;
  HDEVINFO set = INVALID_HANDLE_VALUE;
  {
    std::lock_guard lock(mutex_);
    if (!classGuid || !IsEqualGUID(*classGuid, kHidClass)) MisuseLocked("SetupDiGetClassDevsW for another class");
    if (enumerator || parent) MisuseLocked("SetupDiGetClassDevsW with an enumerator or a window");
    if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) MisuseLocked("SetupDiGetClassDevsW with other flags");
    if (classDevsError_) {
      error = classDevsError_;
    } else {
      set = reinterpret_cast<HDEVINFO>(nextSet_);
      nextSet_ += 0x10;
      std::vector<int>& members = sets_[set];
      for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        if (present_[i]) members.push_back(static_cast<int>(i));
      }
      ++setsCreated_;
    }
  }
  if (error) SetLastError(error);
  return set;
}

// An index past the set's end gives ERROR_NO_MORE_ITEMS, the normal end of an enumeration loop.
BOOL FakeWindowsCalls::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                                   DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  DWORD error = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = sets_.find(set);
    if (it == sets_.end()) {
      MisuseLocked("SetupDiEnumDeviceInterfaces on an unknown set");
      error = ERROR_INVALID_HANDLE;
    } else if (device || !interfaceClass || !IsEqualGUID(*interfaceClass, kHidClass)) {
      MisuseLocked("SetupDiEnumDeviceInterfaces with a device filter or another class");
      error = ERROR_INVALID_PARAMETER;
    } else if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
      MisuseLocked("SetupDiEnumDeviceInterfaces with a wrong record size");
      error = ERROR_INVALID_USER_BUFFER;
    } else if (index >= it->second.size()) {
      error = ERROR_NO_MORE_ITEMS;
    } else {
      data->InterfaceClassGuid = kHidClass;
      data->Flags = SPINT_ACTIVE;
      // Reserved carries the interface index plus one, so zero marks a record this call never
      // filled; for a set of interfaces {0, 2}, index 1 gives 3.
      data->Reserved = static_cast<ULONG_PTR>(it->second[index]) + 1;
    }
  }
  return error ? Fail(error) : TRUE;
}

// Serves the usual two calls: first a null buffer with zero size, answered with the required size
// and ERROR_INSUFFICIENT_BUFFER, then a buffer of that size. Only the set's existence is checked,
// not that it holds the interface named by Reserved.
BOOL FakeWindowsCalls::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                                        PDWORD requiredSize, PSP_DEVINFO_DATA device) {
  DWORD error = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t member = data ? data->Reserved : 0;
    if (!sets_.count(set) || member == 0 || member > interfaces_.size()) {
      MisuseLocked("SetupDiGetDeviceInterfaceDetailW on an unknown set or interface");
      error = ERROR_INVALID_PARAMETER;
    } else {
      const FakeInterface& iface = interfaces_[member - 1];
      // The path starts at DevicePath's offset and takes its characters plus a terminator; a
      // 10-character path needs that offset plus 22 bytes.
      const DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                                (iface.path.size() + 1) * sizeof(wchar_t));
      // Written before any of the checks below, as the sizing call needs it even though it then
      // fails.
      if (requiredSize) *requiredSize = required;
      if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        MisuseLocked("SetupDiGetDeviceInterfaceDetailW with a wrong device record size");
        error = ERROR_INVALID_USER_BUFFER;
      } else if (!detail) {
        if (detailSize != 0) MisuseLocked("SetupDiGetDeviceInterfaceDetailW: a size without a buffer");
        error = ERROR_INSUFFICIENT_BUFFER;
      } else if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        MisuseLocked("SetupDiGetDeviceInterfaceDetailW with a wrong detail record size");
        error = ERROR_INVALID_USER_BUFFER;
      } else if (detailSize < required) {
        error = ERROR_INSUFFICIENT_BUFFER;
      } else if (iface.detailFails) {
        error = ERROR_INVALID_DATA;
      } else {
        std::memcpy(detail->DevicePath, iface.path.c_str(), (iface.path.size() + 1) * sizeof(wchar_t));
        // The device instance is the interface's own node, level 0 in the tree numbering.
        if (device) device->DevInst = DeviceNumber(static_cast<int>(member - 1), 0);
      }
    }
  }
  return error ? Fail(error) : TRUE;
}

// --- the device tree ---------------------------------------------------------------
// Interface i's device is numbered (i + 1) * 100, its ancestors follow it.

CONFIGRET FakeWindowsCalls::CM_Get_Parent(PDEVINST parent, DEVINST child, ULONG flags) {
  // Every node asked about is logged, even on misuse. With two ancestors, interface 0 walks 100 to
  // 101 to 102, and asking for 102's parent gives CR_NO_SUCH_DEVNODE.
  std::lock_guard lock(mutex_);
  treeCalls_.push_back(child);
  if (!parent || flags != 0) {
    MisuseLocked("CM_Get_Parent without a place for the answer, or with flags");
    return CR_INVALID_POINTER;
  }
  const int iface = static_cast<int>(child / 100) - 1;
  const std::size_t level = child % 100;
  if (iface < 0 || static_cast<std::size_t>(iface) >= interfaces_.size()) return CR_INVALID_DEVNODE;
  if (level >= interfaces_[iface].ancestors.size()) return CR_NO_SUCH_DEVNODE;
  *parent = DeviceNumber(iface, level + 1);
  return CR_SUCCESS;
}

// Only ancestors (levels 1 to the ancestor count) have a property, and only location paths, read
// from ancestors[level - 1]; the interface's own node at level 0 has none.
CONFIGRET FakeWindowsCalls::CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, PULONG type,
                                                              PVOID buffer, PULONG length, ULONG flags) {
  std::lock_guard lock(mutex_);
  treeCalls_.push_back(node);
  if (!length || flags != 0) {
    MisuseLocked("CM_Get_DevNode_Registry_PropertyW without a length, or with flags");
    return CR_INVALID_POINTER;
  }
  const int iface = static_cast<int>(node / 100) - 1;
  const std::size_t level = node % 100;
  if (iface < 0 || static_cast<std::size_t>(iface) >= interfaces_.size()) return CR_INVALID_DEVNODE;
  if (level == 0 || level > interfaces_[iface].ancestors.size()) return CR_NO_SUCH_VALUE;
  if (property != CM_DRP_LOCATION_PATHS) return CR_NO_SUCH_VALUE;
  const std::vector<std::wstring>& paths = interfaces_[iface].ancestors[level - 1];
  if (paths.empty()) return CR_NO_SUCH_VALUE;
  std::wstring multi;
  // Builds a REG_MULTI_SZ: each path ends in a NUL and one more NUL ends the list, so {A, BC}
  // becomes six characters, 12 bytes.
  for (const std::wstring& path : paths) multi += path + L'\0';
  multi += L'\0';
  const ULONG bytes = static_cast<ULONG>(multi.size() * sizeof(wchar_t));
  // A missing or short buffer gets CR_BUFFER_SMALL with the needed length; the type is reported
  // only on success.
  if (!buffer || *length < bytes) {
    if (!buffer && *length != 0) MisuseLocked("CM_Get_DevNode_Registry_PropertyW: a length without a buffer");
    *length = bytes;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, multi.data(), bytes);
  *length = bytes;
  if (type) *type = REG_MULTI_SZ;
  return CR_SUCCESS;
}

std::vector<DEVINST> FakeWindowsCalls::TreeCalls() const {
  std::lock_guard lock(mutex_);
  return treeCalls_;
}

// An unknown or already destroyed set is recorded and fails with ERROR_INVALID_HANDLE.
BOOL FakeWindowsCalls::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  {
    std::lock_guard lock(mutex_);
    if (sets_.erase(set) == 0) {
      MisuseLocked("SetupDiDestroyDeviceInfoList on an unknown set");
    } else {
      ++setsDestroyed_;
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

// Fails by returning FALSE without a last error, for a wrong record size, a scripted failure or an
// unplugged interface. Every path after EnterLocked must reach LeaveLocked.
BOOLEAN FakeWindowsCalls::HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  BOOLEAN known = FALSE;
  {
    std::lock_guard lock(mutex_);
    HandleState* state = EnterLocked(device, "HidD_GetAttributes");
    if (!state) return FALSE;
    const FakeInterface& iface = interfaces_[state->iface];
    if (attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
      MisuseLocked("HidD_GetAttributes with a wrong record size");
    } else if (!iface.attributesFail && present_[state->iface]) {
      attributes->VendorID = iface.attributes.vendorId;
      attributes->ProductID = iface.attributes.productId;
      attributes->VersionNumber = iface.attributes.versionNumber;
      known = TRUE;
    }
    LeaveLocked(device);
  }
  return known;
}

// Drops reports queued but not yet read; pending reads are left waiting.
BOOLEAN FakeWindowsCalls::HidD_FlushQueue(HANDLE device) {
  std::lock_guard lock(mutex_);
  HandleState* state = EnterLocked(device, "HidD_FlushQueue");
  if (!state) return FALSE;
  interfaces_[state->iface].input.clear();
  LeaveLocked(device);
  return TRUE;
}

// --- the interface as a file ----------------------------------------------------

HANDLE FakeWindowsCalls::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE templateFile) {
  // An access of zero is a query-only open with its own scripted error. Handle values step by 4
  // from nextHandle_, shared with section handles. Every attempt, failed ones included with iface
  // possibly -1, lands in opens_; the pid tag lets EndProcess find the handle later.
  DWORD error = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    std::lock_guard lock(mutex_);
    if (security || templateFile) MisuseLocked("CreateFileW with security attributes or a template");
    const int iface = FindLocked(path);
    if (iface < 0 || !present_[iface]) {
      error = ERROR_FILE_NOT_FOUND;
    } else {
      error = access == 0 ? interfaces_[iface].queryOpenError : interfaces_[iface].openError;
    }
    if (!error) {
      handle = reinterpret_cast<HANDLE>(nextHandle_);
      nextHandle_ += 4;
      HandleState& state = handles_[handle];
      state = HandleState{};
      state.iface = iface;
      state.access = access;
      state.flags = flags;
      state.pid = pid_;
    }
    opens_.push_back(Opened{handle, iface, access, share, disposition, flags, false});
  }
  if (error) SetLastError(error);
  return handle;
}

// Requires write access, an overlapped handle and OVERLAPPED, no count pointer, and exactly
// kReportSize bytes. Even an accepted write returns FALSE with ERROR_IO_PENDING, and the caller
// collects the outcome through GetOverlappedResult.
BOOL FakeWindowsCalls::WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  DWORD error = 0;
  {
    std::lock_guard lock(mutex_);
    HandleState* state = EnterLocked(file, "WriteFile");
    if (!state) return Fail(ERROR_INVALID_HANDLE);
    const int index = state->iface;
    const FakeInterface& iface = interfaces_[index];
    if (!(state->access & GENERIC_WRITE) || !(state->flags & FILE_FLAG_OVERLAPPED) || !overlapped) {
      MisuseLocked("WriteFile without write access or an overlapped request");
      error = ERROR_INVALID_PARAMETER;
    } else if (written) {
      MisuseLocked("WriteFile of an overlapped request asks for the count");
      error = ERROR_INVALID_PARAMETER;
    } else if (size != kReportSize) {
      error = ERROR_INVALID_USER_BUFFER;
    } else if (!present_[index]) {
      error = ERROR_DEVICE_NOT_CONNECTED;
    } else if (iface.writes == FakeInterface::Writes::kFail) {
      error = iface.writeError;
    } else {
      // Cleared before queuing, so a signal left from an earlier request cannot read as this one's
      // completion.
      ResetEvent(overlapped->hEvent);
      pending_.push_back(Request{file, overlapped, nullptr, size, index});
      // A taken write is recorded and completes at once with the scripted writeCount, which need
      // not equal size; any other mode leaves it pending until a cancel or an unplug.
      if (iface.writes == FakeInterface::Writes::kTaken) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        written_[index].emplace_back(bytes, bytes + size);
        CompleteLocked(pending_.size() - 1, 0, nullptr, iface.writeCount);
      }
      error = ERROR_IO_PENDING;
    }
    LeaveLocked(file);
  }
  return Fail(error);
}

// The hook is copied under the lock and run outside it, so it may call Arrive or Unplug; the state
// is then read afresh under the lock.
BOOL FakeWindowsCalls::ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = onReadFile_;
  }
  if (hook) hook();
  DWORD error = 0;
  {
    std::lock_guard lock(mutex_);
    HandleState* state = EnterLocked(file, "ReadFile");
    if (!state) return Fail(ERROR_INVALID_HANDLE);
    const int index = state->iface;
    FakeInterface& iface = interfaces_[index];
    if (!(state->access & GENERIC_READ) || !(state->flags & FILE_FLAG_OVERLAPPED) || !overlapped) {
      MisuseLocked("ReadFile without read access or an overlapped request");
      error = ERROR_INVALID_PARAMETER;
    } else if (read) {
      MisuseLocked("ReadFile of an overlapped request asks for the count");
      error = ERROR_INVALID_PARAMETER;
    } else if (size < kReportSize) {
      // The HID class driver refuses a buffer shorter than the input report.
      error = ERROR_INVALID_USER_BUFFER;
    } else if (!present_[index]) {
      error = ERROR_DEVICE_NOT_CONNECTED;
    } else if (iface.readError) {
      error = iface.readError;
    } else {
      // Cleared for the same reason as in WriteFile.
      ResetEvent(overlapped->hEvent);
      pending_.push_back(Request{file, overlapped, static_cast<std::uint8_t*>(buffer), size, index});
      if (!iface.input.empty()) {
        // A queued report completes the request before the call returns.
        const std::vector<std::uint8_t> report = std::move(iface.input.front());
        iface.input.pop_front();
        CompleteLocked(pending_.size() - 1, 0, report.data(),
                       static_cast<DWORD>(std::min<std::size_t>(report.size(), size)));
        LeaveLocked(file);
        return TRUE;
      }
      error = ERROR_IO_PENDING;
    }
    LeaveLocked(file);
  }
  return Fail(error);
}

// The lock is dropped while waiting, so completers, which take mutex_, can run; the wait is
// bounded by kGuard. The call stays counted inside the handle meanwhile, so a CloseHandle during
// the wait is recorded. A collected result is erased, making a second collection of the same
// request a misuse.
BOOL FakeWindowsCalls::GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  DWORD error = 0;
  {
    std::unique_lock lock(mutex_);
    if (!EnterLocked(file, "GetOverlappedResult")) return Fail(ERROR_INVALID_HANDLE);
    auto pending = [&] {
      return std::any_of(pending_.begin(), pending_.end(),
                         [&](const Request& request) { return request.overlapped == overlapped; });
    };
    if (pending() && wait) {
      lock.unlock();
      ::WaitForSingleObject(overlapped->hEvent, static_cast<DWORD>(kGuard.count()));
      lock.lock();
    }
    if (auto it = results_.find(overlapped); it != results_.end()) {
      *transferred = it->second.count;
      error = it->second.error;
      results_.erase(it);
    } else if (pending()) {
      // Without wait, ERROR_IO_INCOMPLETE is the normal answer to a poll.
      if (wait) {
        MisuseLocked("GetOverlappedResult waited for a request that nothing ends");
        // Forgotten, so that nothing is written later into a request whose
        // memory the caller is about to give up.
        std::erase_if(pending_, [&](const Request& request) { return request.overlapped == overlapped; });
      }
      error = ERROR_IO_INCOMPLETE;
    } else {
      MisuseLocked("GetOverlappedResult for a request never made or already finished");
      error = ERROR_INVALID_PARAMETER;
    }
    LeaveLocked(file);
  }
  return error ? Fail(error) : TRUE;
}

// A null OVERLAPPED cancels every request on the handle, otherwise just that one; walking
// backwards keeps indices valid while CompleteLocked erases. With nothing matched, ERROR_NOT_FOUND
// is returned, as for a request that already finished. cancelCalls_ counts every call on an
// admitted handle.
BOOL FakeWindowsCalls::CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    if (!EnterLocked(file, "CancelIoEx")) return Fail(ERROR_INVALID_HANDLE);
    ++cancelCalls_;
    for (std::size_t i = pending_.size(); i-- > 0;) {
      const Request& request = pending_[i];
      if (request.handle != file || (overlapped && request.overlapped != overlapped)) continue;
      cancelled = true;
      if (request.buffer && answerOnCancel_) {
        const std::vector<std::uint8_t> report = *answerOnCancel_;
        CompleteLocked(i, 0, report.data(), static_cast<DWORD>(std::min<std::size_t>(report.size(), request.size)));
      } else {
        CompleteLocked(i, ERROR_OPERATION_ABORTED, nullptr, 0);
      }
    }
    LeaveLocked(file);
  }
  return cancelled ? TRUE : Fail(ERROR_NOT_FOUND);
}

// Closed handles stay in handles_ flagged closed, so a second close is detected. A handle of an
// ended process fails without a misuse entry. Pending requests are recorded but left queued; a
// section handle gives up its section reference.
BOOL FakeWindowsCalls::CloseHandle(HANDLE handle) {
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it != handles_.end() && it->second.ended) {
      // Its process ended; what it still does is of no effect.
    } else if (it == handles_.end() || it->second.closed) {
      MisuseLocked("CloseHandle on a closed or unknown handle");
    } else {
      if (it->second.callsInside > 0) MisuseLocked("CloseHandle while another call is inside on the handle");
      if (std::any_of(pending_.begin(), pending_.end(), [&](const Request& r) { return r.handle == handle; }))
        MisuseLocked("CloseHandle with a request still pending");
      it->second.closed = true;
      if (!it->second.section.empty()) DropSectionReferenceLocked(it->second.section);
      return TRUE;
    }
  }
  return Fail(ERROR_INVALID_HANDLE);
}

// Every requested bound is logged. An object already signalled returns at once; otherwise a
// non-blocking fake returns WAIT_TIMEOUT without waiting. A blocking wait announces itself for
// WaitUntilWaiting and waits at most kGuard, and a timeout is recorded only when the caller's
// bound was longer than the guard, meaning the wait would have gone on.
DWORD FakeWindowsCalls::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  bool blocking;
  {
    std::lock_guard lock(mutex_);
    waitBounds_.push_back(milliseconds);
    blocking = blockingWaits_;
  }
  if (::WaitForSingleObject(object, 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
  if (!blocking) return WAIT_TIMEOUT;
  {
    std::lock_guard lock(mutex_);
    ++waiting_;
    changed_.notify_all();
  }
  const DWORD guard = static_cast<DWORD>(kGuard.count());
  const DWORD waited = ::WaitForSingleObject(object, std::min(milliseconds, guard));
  {
    std::lock_guard lock(mutex_);
    --waiting_;
    if (waited == WAIT_TIMEOUT && milliseconds > guard) MisuseLocked("a blocking wait ran into the guard");
  }
  return waited;
}

// --- removal notifications ---------------------------------------------------------

HDEVNOTIFY FakeWindowsCalls::RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  DWORD error = 0;
  {
    std::lock_guard lock(mutex_);
    if (registrationError_) {
      error = registrationError_;
    } else {
      registration_.window = static_cast<HWND>(recipient);
      std::memcpy(&registration_.filter, filter, sizeof registration_.filter);
      registration_.flags = flags;
      return reinterpret_cast<HDEVNOTIFY>(0xD0D0);
    }
  }
  SetLastError(error);
  return nullptr;
}

// Counts every call, even for another token, and wakes WaitUntilUnregistered.
BOOL FakeWindowsCalls::UnregisterDeviceNotification(HDEVNOTIFY notification) {
  std::lock_guard lock(mutex_);
  if (notification != reinterpret_cast<HDEVNOTIFY>(0xD0D0)) MisuseLocked("UnregisterDeviceNotification of another");
  ++registration_.unregistered;
  changed_.notify_all();
  return TRUE;
}

}  // namespace korrin::hid::testing

namespace korrin::hid::testing {

// --- processes and named sections ---------------------------------------------------

void FakeWindowsCalls::SetProcessId(DWORD pid) {
  // Handles and views created afterwards are tagged with this id, and GetCurrentProcessId returns
  // it, so one test can act as several processes.
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

// Each open handle of the process loses its pending requests without completion (no event, no
// result), becomes closed and ended, and gives up any section reference. Its views leave views_
// but stay really mapped in endedViews_ until destruction, so a section survives only while
// another process still references it.
void FakeWindowsCalls::EndProcess(DWORD pid) {
  std::lock_guard lock(mutex_);
  for (auto& [handle, state] : handles_) {
    if (state.pid != pid || state.closed) continue;
    std::erase_if(pending_, [&](const Request& request) { return request.handle == handle; });
    state.closed = true;
    state.ended = true;
    if (!state.section.empty()) DropSectionReferenceLocked(state.section);
  }
  for (auto it = views_.begin(); it != views_.end();) {
    if (it->second.pid != pid) {
      ++it;
      continue;
    }
    endedViews_.push_back(it->first);
    const std::wstring section = it->second.section;
    it = views_.erase(it);
    DropSectionReferenceLocked(section);
  }
}

// Checked after the name, so a bad name still reports ERROR_INVALID_NAME.
void FakeWindowsCalls::FailSections(DWORD error) {
  std::lock_guard lock(mutex_);
  sectionError_ = error;
}

void FakeWindowsCalls::FailViews(DWORD error) {
  std::lock_guard lock(mutex_);
  viewError_ = error;
}

// Lists only sections that still hold references, since the last drop erases the name.
std::vector<std::wstring> FakeWindowsCalls::Sections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> names;
  for (const auto& [name, section] : sections_) names.push_back(name);
  return names;
}

// Writes a LONG at the section's start through a temporary view of its own that is not counted in
// views_; at throws for an unknown name.
void FakeWindowsCalls::WriteSection(const std::wstring& name, LONG value) {
  std::lock_guard lock(mutex_);
  void* view = ::MapViewOfFile(sections_.at(name).memory, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
  if (!view) {
    MisuseLocked("the script cannot write a section");
    return;
  }
  *static_cast<volatile LONG*>(view) = value;
  ::UnmapViewOfFile(view);
}

std::size_t FakeWindowsCalls::MappedViews() const {
  std::lock_guard lock(mutex_);
  return views_.size();
}

bool FakeWindowsCalls::CheckSectionNameLocked(LPCWSTR name, const char* call) {
  // The rules of a name in the session's namespace: the prefix, then no
  // backslash, and within MAX_PATH.
  const std::wstring text = name ? name : L"";
  const std::wstring prefix = L"Local\\";
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.find(L'\\', prefix.size()) != std::wstring::npos || text.size() >= MAX_PATH) {
    MisuseLocked(std::string(call) + " with a name outside the session's namespace rules");
    return false;
  }
  return true;
}

// An iface of -1 and a non-empty section name mark a section handle, which EnterLocked keeps out
// of device calls. The real mapping is unnamed, made on the first reference with kSectionSize
// bytes; the name lives only in sections_.
HANDLE FakeWindowsCalls::NewSectionHandleLocked(const std::wstring& name) {
  HANDLE handle = reinterpret_cast<HANDLE>(nextHandle_);
  nextHandle_ += 4;
  HandleState state{};
  state.iface = -1;
  state.pid = pid_;
  state.section = name;
  handles_[handle] = state;
  Section& section = sections_[name];
  if (!section.memory)
    section.memory = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize, nullptr);
  ++section.references;
  return handle;
}

// At zero references the real mapping is closed and the name forgotten, so a later open finds
// nothing and a later create reports no prior section. An unknown name is ignored.
void FakeWindowsCalls::DropSectionReferenceLocked(const std::wstring& name) {
  auto it = sections_.find(name);
  if (it != sections_.end() && --it->second.references == 0) {
    ::CloseHandle(it->second.memory);
    sections_.erase(it);
  }
}

// Argument misuse is recorded but does not stop the call. Creating an existing name returns a new
// handle to the same section with ERROR_ALREADY_EXISTS, and success sets ERROR_SUCCESS, since
// callers read the last error to tell the two apart.
HANDLE FakeWindowsCalls::CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                                            DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
  DWORD error = 0;
  HANDLE handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (file != INVALID_HANDLE_VALUE || security || protect != PAGE_READWRITE || sizeHigh != 0 ||
        sizeLow < sizeof(LONG) || sizeLow > kSectionSize) {
      MisuseLocked("CreateFileMappingW other than for a small section of the paging file");
    }
    if (!CheckSectionNameLocked(name, "CreateFileMappingW")) {
      error = ERROR_INVALID_NAME;
    } else if (sectionError_) {
      error = sectionError_;
    } else {
      const bool existed = sections_.count(name) != 0;
      handle = NewSectionHandleLocked(name);
      error = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    }
  }
  SetLastError(error);
  return handle;
}

// Only read access is expected; the last error is set only on failure, to ERROR_FILE_NOT_FOUND for
// a name with no live section.
HANDLE FakeWindowsCalls::OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) {
  DWORD error = 0;
  HANDLE handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (access != FILE_MAP_READ || inherit) MisuseLocked("OpenFileMappingW for more than reading");
    if (!CheckSectionNameLocked(name, "OpenFileMappingW")) {
      error = ERROR_INVALID_NAME;
    } else if (!sections_.count(name)) {
      error = ERROR_FILE_NOT_FOUND;
    } else {
      handle = NewSectionHandleLocked(name);
    }
  }
  if (!handle) SetLastError(error);
  return handle;
}

// Only the start of a section may be mapped, between a LONG and kSectionSize bytes. Each view adds
// a section reference and carries the current pid, so a section outlives the closing of all its
// handles while a view remains.
LPVOID FakeWindowsCalls::MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  DWORD error = 0;
  LPVOID base = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(mapping);
    if (it == handles_.end() || it->second.closed || it->second.section.empty()) {
      MisuseLocked("MapViewOfFile of no open section");
      error = ERROR_INVALID_HANDLE;
    } else if ((access != FILE_MAP_READ && access != FILE_MAP_WRITE) || offsetHigh || offsetLow ||
               bytes < sizeof(LONG) || bytes > kSectionSize) {
      MisuseLocked("MapViewOfFile other than of the section's start");
      error = ERROR_INVALID_PARAMETER;
    } else if (viewError_) {
      error = viewError_;
    } else {
      Section& section = sections_.at(it->second.section);
      // Read access maps it read-only: a write through it faults.
      base = ::MapViewOfFile(section.memory, access, 0, 0, bytes);
      if (!base) {
        MisuseLocked("the fake cannot map a section");
        error = ERROR_NOT_ENOUGH_MEMORY;
      } else {
        views_[base] = View{it->second.section, pid_};
        ++section.references;
      }
    }
  }
  if (!base) SetLastError(error);
  return base;
}

// An unknown base is recorded unless it was a view of an ended process; either way it fails with
// ERROR_INVALID_ADDRESS.
BOOL FakeWindowsCalls::UnmapViewOfFile(LPCVOID base) {
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(base);
    if (it != views_.end()) {
      const std::wstring section = it->second.section;
      ::UnmapViewOfFile(base);
      views_.erase(it);
      DropSectionReferenceLocked(section);
      return TRUE;
    }
    if (std::find(endedViews_.begin(), endedViews_.end(), base) == endedViews_.end())
      MisuseLocked("UnmapViewOfFile of no view");
  }
  SetLastError(ERROR_INVALID_ADDRESS);
  return FALSE;
}

// Returns the id set by SetProcessId, not the real process's.
DWORD FakeWindowsCalls::GetCurrentProcessId() {
  std::lock_guard lock(mutex_);
  return pid_;
}

}  // namespace korrin::hid::testing
