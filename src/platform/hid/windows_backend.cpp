#include "platform/hid/windows_backend.h"

#include "platform/hid/windows_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korrin::hid {
namespace {

// ---------------------------------------------------------------------------
// Text: UTF-8 inside the program, UTF-16 at the system calls.

std::optional<std::wstring> Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::optional<std::string> Narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(size), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(size), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

// Interface paths are compared as Windows compares names: ordinally, with
// letter case folded by its own table, not by the current code page.
bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%.4X", static_cast<unsigned>(value));
  return text;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    std::size_t size = length;
    while (size > 0 && (std::iswspace(text[size - 1]) || text[size - 1] == L'.')) --size;
    message = Narrow(text, size).value_or(std::string());
  }
  if (text) LocalFree(text);
  const std::string code = "Windows error " + std::to_string(error);
  return message.empty() ? code : message + " (" + code + ")";
}

bool Gone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DEV_NOT_EXIST ||
         error == ERROR_DEVICE_NOT_CONNECTED;
}

// Why CreateFileW fails on an interface, in words the operator can act on.
std::string ReasonForError(DWORD error) {
  if (Gone(error)) return "no such device (it was removed)";
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "access denied (another program holds the device, or Windows keeps it for itself)";
    case ERROR_SHARING_VIOLATION:
      return "the device is busy (another program has it open)";
    case ERROR_INVALID_NAME:
      return "not a HID interface path";
    default:
      return SystemMessage(error);
  }
}

std::string ExecutableName() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer, length < MAX_PATH ? length : 0);
  std::wstring name = path.substr(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/") + 1);
  if (const std::size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos && dot > 0) name.erase(dot);
  std::string narrow = Narrow(name.data(), name.size()).value_or(std::string());
  return narrow.empty() ? "korrin-hid" : narrow;
}

void WriteToStandardError(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

DWORD Milliseconds(std::chrono::milliseconds bound) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(bound.count(), 0, INFINITE - 1));
}

// ---------------------------------------------------------------------------
// The physical port: the location path of the nearest ancestor of the
// interface's device that has one (its USB device, or the USB interface of
// a composite device), without the interface's own part.

// Ancestors climbed at most: a USB device sits a level or two above its HID
// devices, and the tree's root never has a location.
constexpr int kDeepestAncestor = 8;

// The first of a device's location paths, such as
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)#USBMI(0)"; nullopt when it
// has none.
std::optional<std::wstring> FirstLocationPath(WindowsCalls& calls, DEVINST node) {
  ULONG type = 0;
  ULONG length = 0;
  CONFIGRET result = calls.CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &length, 0);
  if (result != CR_BUFFER_SMALL || length < sizeof(wchar_t)) return std::nullopt;
  std::vector<wchar_t> buffer(length / sizeof(wchar_t) + 1, L'\0');
  result = calls.CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &length, 0);
  if (result != CR_SUCCESS || type != REG_MULTI_SZ) return std::nullopt;
  // Nothing beyond the length the call gives is read.
  const std::size_t capacity = std::min<std::size_t>(length / sizeof(wchar_t), buffer.size());
  const std::size_t size = wcsnlen(buffer.data(), capacity);
  if (size == 0) return std::nullopt;
  return std::wstring(buffer.data(), size);
}

// Every interface of one composite device has the port its device is
// plugged into: the interface's part ("#USBMI(n)") goes.
std::wstring WithoutInterfacePart(std::wstring path) {
  const std::size_t part = path.rfind(L"#USBMI(");
  if (part != std::wstring::npos && path.back() == L')' &&
      path.find_first_not_of(L"0123456789", part + 7) == path.size() - 1 && path.size() - 1 > part + 7)
    path.erase(part);
  return path;
}

std::string PortOfDevice(WindowsCalls& calls, DEVINST device) {
  DEVINST node = device;
  for (int level = 0; level < kDeepestAncestor; ++level) {
    DEVINST parent = 0;
    if (calls.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
    if (const std::optional<std::wstring> path = FirstLocationPath(calls, node)) {
      const std::wstring port = WithoutInterfacePart(*path);
      return Narrow(port.data(), port.size()).value_or(std::string());
    }
  }
  return {};
}

// One interface as a scan finds it, with its port when asked for.
struct Scanned {
  InterfaceRecord record;
  std::string port;
};

// The interface path from the detail record, whose size the first call
// tells; nothing is read beyond that size. `device` gets the interface's
// device.
std::optional<std::string> InterfacePath(WindowsCalls& calls, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data,
                                         SP_DEVINFO_DATA* device) {
  DWORD size = 0;
  calls.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
  constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  if (size <= kPathOffset) return std::nullopt;
  // DWORDs, so that the record is aligned as its first field needs.
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!calls.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, device)) return std::nullopt;
  const std::size_t capacity = (size - kPathOffset) / sizeof(wchar_t);
  const std::size_t length = wcsnlen(detail->DevicePath, capacity);
  if (length == 0 || length == capacity) return std::nullopt;
  return Narrow(detail->DevicePath, length);
}

// Identity through a handle without access rights: enough for hid.dll's
// queries, and refused neither for a device Windows keeps for itself nor
// for one another program holds.
std::optional<Attributes> QueryAttributes(WindowsCalls& calls, const std::string& path) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return std::nullopt;
  HANDLE handle =
      calls.CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool known = calls.HidD_GetAttributes(handle, &attributes);
  calls.CloseHandle(handle);
  if (!known) return std::nullopt;
  return Attributes{attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
}

GUID HidClass(WindowsCalls& calls) {
  GUID guid{};
  calls.HidD_GetHidGuid(&guid);
  return guid;
}

// The present interfaces of the HID class in SetupAPI's order.
std::vector<Scanned> Scan(WindowsCalls& calls, const GUID& hidClass, bool withPorts) {
  std::vector<Scanned> found;
  GUID interfaceClass = hidClass;
  HDEVINFO set = calls.SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!calls.SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data)) break;
    Scanned item;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    item.record.path = InterfacePath(calls, set, data, withPorts ? &device : nullptr);
    if (item.record.path) {
      item.record.attributes = QueryAttributes(calls, *item.record.path);
      if (withPorts) item.port = PortOfDevice(calls, device.DevInst);
    }
    found.push_back(std::move(item));
  }
  calls.SetupDiDestroyDeviceInfoList(set);
  return found;
}

// ---------------------------------------------------------------------------
// The claim on a device. Windows lets any number of programs open a HID
// interface, and ours must open it shared, since other parts of the system
// open HID devices too; two programmers on one device would interleave
// their frames. So each device has a named section in the session whose
// name derives from its interface path: the process that makes the section
// holds the device, writes its process id into it, and keeps it until
// Close; one that finds it made already leaves the device alone.
//
// A section rather than a mutex: a mutex belongs to the thread that took it,
// and the HID layer may open on one thread and close on another, or on a
// thread that ends before the interface does (a mutex would then be
// abandoned while the device is still in use). A section belongs to the
// process's handles, and goes with the last of them: a holder that crashed
// leaves nothing behind.

// Every spelling of one path names one section, however its letters are
// cased; the hash keeps the name within the rules (no backslash, at most
// MAX_PATH characters) whatever the path's length.
std::wstring ClaimNameOf(const std::wstring& path) {
  std::wstring folded = path;
  if (!path.empty()) {
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                                     folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (length != static_cast<int>(path.size())) folded = path;
  }
  // FNV-1a over the UTF-16 code units, low byte first.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const wchar_t unit : folded) {
    for (const int shift : {0, 8}) {
      hash ^= (static_cast<std::uint16_t>(unit) >> shift) & 0xFFu;
      hash *= 0x100000001B3ull;
    }
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llX", static_cast<unsigned long long>(hash));
  return L"Local\\korrin-hid-device-" + std::wstring(hex);
}

// The section this process made for one device, with its id in it.
class DeviceClaim {
 public:
  DeviceClaim(std::shared_ptr<WindowsCalls> calls, HANDLE section, void* view)
      : calls_(std::move(calls)), section_(section), view_(view) {}
  ~DeviceClaim() {
    calls_->UnmapViewOfFile(view_);
    calls_->CloseHandle(section_);
  }
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;

 private:
  const std::shared_ptr<WindowsCalls> calls_;
  const HANDLE section_;
  void* const view_;
};

struct ClaimOutcome {
  std::unique_ptr<DeviceClaim> claim;  // the device is ours
  // Otherwise: the process holding it, -1 when its id is not in the section
  // yet; or, when it cannot be told, why.
  long holder = 0;
  std::string failure;
};

// The id read from a holder's section: -1 while the maker has not written
// it yet (a moment after the section was made). The view is read-only, so
// no interlocked read, which would write and fault; an aligned 32-bit read
// is whole on every processor Windows runs on.
long HolderIn(const void* view) {
  const DWORD pid = *static_cast<const volatile DWORD*>(view);
  return pid != 0 ? static_cast<long>(pid) : -1;
}

ClaimOutcome Claim(const std::shared_ptr<WindowsCalls>& calls, const std::wstring& path) {
  ClaimOutcome outcome;
  const std::wstring name = ClaimNameOf(path);
  SetLastError(ERROR_SUCCESS);
  HANDLE section = calls->CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                             name.c_str());
  if (!section) {
    outcome.failure = "cannot claim it: " + SystemMessage(GetLastError());
    return outcome;
  }
  const bool madeByAnother = GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = calls->MapViewOfFile(section, madeByAnother ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, sizeof(LONG));
  if (!view) {
    const DWORD error = GetLastError();
    calls->CloseHandle(section);
    outcome.failure = "cannot claim it: " + SystemMessage(error);
    return outcome;
  }
  if (madeByAnother) {
    outcome.holder = HolderIn(view);
    calls->UnmapViewOfFile(view);
    calls->CloseHandle(section);
    return outcome;
  }
  InterlockedExchange(static_cast<volatile LONG*>(view), static_cast<LONG>(calls->GetCurrentProcessId()));
  outcome.claim = std::make_unique<DeviceClaim>(calls, section, view);
  return outcome;
}

// The process holding a device, as --list tells it: 0 when no process of
// ours does, -1 when one does whose id is not written yet. Makes nothing.
long ClaimHolder(WindowsCalls& calls, const std::wstring& path) {
  HANDLE section = calls.OpenFileMappingW(FILE_MAP_READ, FALSE, ClaimNameOf(path).c_str());
  if (!section) return 0;
  long holder = -1;
  if (const void* view = calls.MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(LONG))) {
    holder = HolderIn(view);
    calls.UnmapViewOfFile(view);
  }
  calls.CloseHandle(section);
  return holder;
}

// ---------------------------------------------------------------------------
// The paths that the program knows in their system spelling: those of the
// last enumeration and those of the interfaces open now. A removal broadcast
// is looked up here.
class KnownPaths {
 public:
  void Enumerated(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    enumerated_ = std::move(paths);
  }
  void Opened(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++open_[path];
  }
  void Closed(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(path); it != open_.end() && --it->second == 0) open_.erase(it);
  }
  // The spelling the program knows of `path`, or `path` itself.
  std::string Spelling(const std::string& path) const {
    const std::optional<std::wstring> wide = Wide(path);
    if (!wide) return path;
    std::lock_guard lock(mutex_);
    for (const auto& [known, count] : open_) {
      if (const auto other = Wide(known); other && SameIgnoringCase(*wide, *other)) return known;
    }
    for (const std::string& known : enumerated_) {
      if (const auto other = Wide(known); other && SameIgnoringCase(*wide, *other)) return known;
    }
    return path;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> enumerated_;
  std::map<std::string, int> open_;
};

// ---------------------------------------------------------------------------
// One open interface. Reads take turns among themselves, and so do writes,
// each with its own event and request; a read and a write may be pending at
// the same time, as overlapped I/O allows.
//
// Every call counts itself in flight while it uses the handle, and Close
// closes the handle only when none is left: Windows reuses handle values, so
// a call that reached the system with a closed handle could act on another
// object. Cancel and Close bump a generation that a call samples on entry; a
// call whose request went out after the cancel had passed it cancels its own
// request, so no cancel is lost between the entry and the request.
class WindowsInterface final : public OpenInterface {
 public:
  WindowsInterface(std::shared_ptr<WindowsCalls> calls, std::shared_ptr<KnownPaths> known, std::string path,
                   std::unique_ptr<DeviceClaim> claim, HANDLE handle, HANDLE readEvent, HANDLE writeEvent,
                   std::chrono::milliseconds writeBound)
      : calls_(std::move(calls)),
        known_(std::move(known)),
        path_(std::move(path)),
        claim_(std::move(claim)),
        handle_(handle),
        readEvent_(readEvent),
        writeEvent_(writeEvent),
        writeBound_(writeBound) {
    known_->Opened(path_);
  }
  ~WindowsInterface() override { Close(); }

  bool Write(ConstReport report) override {
    const std::uint64_t generation = generation_.load();
    if (!Enter()) return false;
    bool sent;
    {
      std::lock_guard turn(writeTurn_);
      OVERLAPPED request{};
      request.hEvent = writeEvent_;
      ResetEvent(writeEvent_);
      DWORD count = 0;
      if (!calls_->WriteFile(handle_, report.data(), static_cast<DWORD>(report.size()), nullptr, &request) &&
          GetLastError() != ERROR_IO_PENDING) {
        sent = false;
      } else {
        sent = Finish(request, writeBound_, generation, &count) == ReadResult::kOk;
      }
    }
    Leave();
    return sent;
  }

  ReadResult Read(Report into, std::chrono::milliseconds bound) override {
    const std::uint64_t generation = generation_.load();
    if (!Enter()) return ReadResult::kFailed;
    ReadResult result;
    {
      std::lock_guard turn(readTurn_);
      OVERLAPPED request{};
      request.hEvent = readEvent_;
      ResetEvent(readEvent_);
      DWORD count = 0;
      if (!calls_->ReadFile(handle_, input_.data(), static_cast<DWORD>(input_.size()), nullptr, &request) &&
          GetLastError() != ERROR_IO_PENDING) {
        result = ReadResult::kFailed;
      } else {
        result = Finish(request, bound, generation, &count);
      }
      // A request that succeeds with nothing in it carries no report.
      if (result == ReadResult::kOk && count == 0) result = ReadResult::kFailed;
      if (result == ReadResult::kOk) {
        const std::size_t size = std::min<std::size_t>(count, input_.size());
        std::copy_n(input_.begin(), size, into.begin());
        std::fill(into.begin() + size, into.end(), std::uint8_t{0});
      }
    }
    Leave();
    return result;
  }

  void Cancel() override {
    generation_.fetch_add(1);
    if (!Enter()) return;
    calls_->CancelIoEx(handle_, nullptr);
    Leave();
  }

  void DiscardInput() override {
    if (!Enter()) return;
    calls_->HidD_FlushQueue(handle_);
    Leave();
  }

  void Close() override {
    {
      std::unique_lock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      generation_.fetch_add(1);
      if (inFlight_ > 0) calls_->CancelIoEx(handle_, nullptr);
      idle_.wait(lock, [&] { return inFlight_ == 0; });
    }
    calls_->CloseHandle(handle_);
    ::CloseHandle(readEvent_);
    ::CloseHandle(writeEvent_);
    // Only once the device is closed may another program take it.
    claim_.reset();
    known_->Closed(path_);
  }

 private:
  bool Enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++inFlight_;
    return true;
  }

  void Leave() {
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) idle_.notify_all();
  }

  // Waits for a request that has gone out, at most `bound`, and finishes it:
  // a request still pending is cancelled, and in every case the request has
  // ended when this returns, so its buffer and event are free again.
  ReadResult Finish(OVERLAPPED& request, std::chrono::milliseconds bound, std::uint64_t generation, DWORD* count) {
    if (generation_.load() != generation) calls_->CancelIoEx(handle_, &request);
    const DWORD waited = calls_->WaitForSingleObject(request.hEvent, Milliseconds(bound));
    if (waited != WAIT_OBJECT_0) calls_->CancelIoEx(handle_, &request);
    if (calls_->GetOverlappedResult(handle_, &request, count, TRUE)) return ReadResult::kOk;
    const bool timedOut = waited == WAIT_TIMEOUT && GetLastError() == ERROR_OPERATION_ABORTED;
    return timedOut && generation_.load() == generation ? ReadResult::kTimeout : ReadResult::kFailed;
  }

  const std::shared_ptr<WindowsCalls> calls_;
  const std::shared_ptr<KnownPaths> known_;
  const std::string path_;
  std::unique_ptr<DeviceClaim> claim_;
  const HANDLE handle_;
  const HANDLE readEvent_;
  const HANDLE writeEvent_;
  const std::chrono::milliseconds writeBound_;

  std::mutex mutex_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  bool closed_ = false;
  std::atomic<std::uint64_t> generation_{0};

  std::mutex readTurn_;
  std::mutex writeTurn_;
  // Reports arrive here first, so that a read that delivers nothing leaves
  // the caller's buffer alone.
  std::array<std::uint8_t, kReportSize> input_{};
};

// ---------------------------------------------------------------------------
// Removal notifications. A thread of its own runs a message loop for a
// message-only window registered for the HID class's interface broadcasts.
// The thread keeps the watcher's state alive by shared ownership, so the
// backend may even be destroyed from inside a removal callback: the thread
// then finishes after the callback has returned.
struct WatcherState {
  std::shared_ptr<WindowsCalls> calls;
  std::shared_ptr<KnownPaths> known;
  GUID hidClass{};

  // Held across each call of the callback, so that once the callback is
  // replaced on another thread the old one is never entered again.
  // Recursive, so that a callback may itself replace the callback.
  std::recursive_mutex callbackMutex;
  RemovalCallback callback;

  // Set by the thread before it runs its loop.
  std::mutex startMutex;
  std::condition_variable started;
  bool ready = false;
  HWND window = nullptr;
  std::string error;

  HDEVNOTIFY notification = nullptr;

  void OnDeviceChange(WPARAM event, LPARAM data) {
    if (event != DBT_DEVICEREMOVECOMPLETE || data == 0) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size <= kNameOffset) return;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (!IsEqualGUID(record->dbcc_classguid, hidClass)) return;
    // Nothing beyond the size the record gives is read; a name that does
    // not end inside it is no name.
    const std::size_t capacity = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
    const std::size_t length = wcsnlen(record->dbcc_name, capacity);
    if (length == 0 || length == capacity) return;
    const std::optional<std::string> path = Narrow(record->dbcc_name, length);
    if (!path) return;
    const std::string spelling = known->Spelling(*path);
    std::lock_guard lock(callbackMutex);
    // A copy, so that a callback that replaces the callback, or ends the
    // backend, does not destroy the function it is running in.
    if (RemovalCallback current = callback) current(spelling);
  }
};

constexpr wchar_t kWatcherClass[] = L"KorrinHidRemovalWatcher";

LRESULT CALLBACK WatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<WatcherState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_DEVICECHANGE:
      if (state) state->OnDeviceChange(wParam, lParam);
      return TRUE;
    case WM_CLOSE:
      if (state && state->notification) {
        state->calls->UnregisterDeviceNotification(state->notification);
        state->notification = nullptr;
      }
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void RunWatcher(std::shared_ptr<WatcherState> state) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WatcherProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWatcherClass;
  // Several backends in one process share the class.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    std::lock_guard lock(state->startMutex);
    state->error = "cannot register the window class that receives them: " + SystemMessage(GetLastError());
    state->ready = true;
    state->started.notify_all();
    return;
  }
  HWND window = CreateWindowExW(0, kWatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, state.get());
  std::string error;
  if (!window) {
    error = "cannot create the window that receives them: " + SystemMessage(GetLastError());
  } else {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = state->hidClass;
    state->notification = state->calls->RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!state->notification) {
      error = "RegisterDeviceNotificationW failed: " + SystemMessage(GetLastError());
      DestroyWindow(window);
      window = nullptr;
    }
  }
  {
    std::lock_guard lock(state->startMutex);
    state->window = window;
    state->error = std::move(error);
    state->ready = true;
  }
  state->started.notify_all();
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

class RemovalWatcher {
 public:
  using Sink = std::function<void(const std::string&)>;

  RemovalWatcher(std::shared_ptr<WindowsCalls> calls, std::shared_ptr<KnownPaths> known, GUID hidClass, Sink report)
      : state_(std::make_shared<WatcherState>()), report_(std::move(report)) {
    state_->calls = std::move(calls);
    state_->known = std::move(known);
    state_->hidClass = hidClass;
  }

  ~RemovalWatcher() {
    SetCallback(nullptr);
    if (!thread_.joinable()) return;
    HWND window;
    {
      std::lock_guard lock(state_->startMutex);
      window = state_->window;
    }
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void SetCallback(RemovalCallback callback) {
    const bool start = static_cast<bool>(callback);
    {
      std::lock_guard lock(state_->callbackMutex);
      state_->callback = std::move(callback);
    }
    if (start) EnsureStarted();
  }

 private:
  // The window lives from the first callback to the backend's end: an idle
  // message loop costs nothing, and stopping it from inside its own callback
  // could not wait for it.
  void EnsureStarted() {
    std::lock_guard lock(startMutex_);
    if (started_) return;
    started_ = true;
    std::string error;
    try {
      thread_ = std::thread(RunWatcher, state_);
      std::unique_lock wait(state_->startMutex);
      state_->started.wait(wait, [&] { return state_->ready; });
      error = state_->error;
    } catch (const std::system_error& failure) {
      error = std::string("cannot start a thread: ") + failure.what();
    }
    if (!error.empty()) report_("removal of HID devices will not be noticed: " + error);
  }

  const std::shared_ptr<WatcherState> state_;
  const Sink report_;
  std::mutex startMutex_;
  bool started_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
class WindowsBackend final : public Backend {
 public:
  explicit WindowsBackend(WindowsBackendOptions options)
      : calls_(options.calls ? std::move(options.calls) : SystemCalls()),
        known_(std::make_shared<KnownPaths>()),
        noticeVendor_(options.noticeVendor),
        programName_(options.programName.empty() ? ExecutableName() : std::move(options.programName)),
        diagnostics_(options.diagnostics ? std::move(options.diagnostics) : WriteToStandardError),
        writeBound_(options.writeBound),
        port_(std::move(options.port)),
        hidClass_(HidClass(*calls_)),
        watcher_(calls_, known_, hidClass_,
                 [this](const std::string& line) { diagnostics_(programName_ + ": " + line); }) {}

  std::vector<InterfaceRecord> Enumerate() override {
    std::vector<InterfaceRecord> records;
    for (Scanned& item : Scan(*calls_, hidClass_, port_.has_value())) {
      if (port_ && (!item.record.path || item.port != *port_)) continue;
      records.push_back(std::move(item.record));
    }
    std::vector<std::string> paths;
    std::lock_guard lock(mutex_);
    for (const InterfaceRecord& record : records) {
      if (!record.path) continue;
      paths.push_back(*record.path);
      if (record.attributes) lastSeen_[*record.path] = *record.attributes;
    }
    // A device that has gone may come back held by someone else: that is
    // worth saying again.
    std::erase_if(inUseNoticed_, [&](const std::string& path) {
      return std::find(paths.begin(), paths.end(), path) == paths.end();
    });
    known_->Enumerated(std::move(paths));
    return records;
  }

  std::shared_ptr<OpenInterface> Open(const std::string& path, std::string* error) override {
    const std::optional<std::wstring> wide = Wide(path);
    if (!wide || wide->empty()) return Refuse(path, "not a HID interface path", error);
    // A device another program of ours holds is left alone entirely, not
    // even opened: opening it would start the device's input for nothing.
    ClaimOutcome claim = Claim(calls_, *wide);
    if (!claim.claim) {
      if (!claim.failure.empty()) return Refuse(path, claim.failure, error);
      // A device that has gone is gone, whoever's claim outlived it: asked
      // without access rights, which starts nothing on the device.
      HANDLE probe = calls_->CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        calls_->CloseHandle(probe);
      } else if (const DWORD why = GetLastError(); Gone(why)) {
        return Refuse(path, ReasonForError(why), error);
      }
      return InUse(path, claim.holder, error);
    }
    HANDLE handle = calls_->CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Refuse(path, ReasonForError(GetLastError()), error);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!calls_->HidD_GetAttributes(handle, &attributes)) {
      calls_->CloseHandle(handle);
      return Refuse(path, "not a HID device", error);
    }
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!readEvent || !writeEvent) {
      const std::string reason = SystemMessage(GetLastError());
      if (readEvent) ::CloseHandle(readEvent);
      if (writeEvent) ::CloseHandle(writeEvent);
      calls_->CloseHandle(handle);
      return Refuse(path, reason, error);
    }
    {
      std::lock_guard lock(mutex_);
      inUseNoticed_.erase(path);
    }
    return std::make_shared<WindowsInterface>(calls_, known_, path, std::move(claim.claim), handle, readEvent,
                                              writeEvent, writeBound_);
  }

  void SetRemovalCallback(RemovalCallback callback) override { watcher_.SetCallback(std::move(callback)); }

 private:
  std::shared_ptr<OpenInterface> Refuse(const std::string& path, const std::string& reason, std::string* error) {
    if (error) *error = "cannot open " + path + ": " + reason;
    Notice(path, reason);
    return nullptr;
  }

  void Notice(const std::string& path, const std::string& reason) {
    std::optional<Attributes> attributes;
    {
      std::lock_guard lock(mutex_);
      if (auto it = lastSeen_.find(path); it != lastSeen_.end()) attributes = it->second;
      if (noticeVendor_ && (!attributes || attributes->vendorId != *noticeVendor_)) return;
      if (!noticed_.insert(path).second) return;
    }
    std::string line = programName_ + ": found HID device " + path;
    if (attributes)
      line += " (vendor " + Hex4(attributes->vendorId) + ", product " + Hex4(attributes->productId) + ")";
    line += " but cannot open it: " + reason;
    diagnostics_(line);
  }

  // A device another process holds: the open fails, and the operator hears
  // of it once per device (until it goes), since the scan retries it on
  // every tick. The line waits for the holder's id, which its section gets
  // a moment after it is made.
  std::shared_ptr<OpenInterface> InUse(const std::string& path, long holder, std::string* error) {
    const std::string reason =
        holder > 0 ? "in use by process " + std::to_string(holder) : std::string("in use by another program");
    if (error) *error = "cannot open " + path + ": " + reason;
    if (holder <= 0) return nullptr;
    std::optional<Attributes> attributes;
    {
      std::lock_guard lock(mutex_);
      if (auto it = lastSeen_.find(path); it != lastSeen_.end()) attributes = it->second;
      if (noticeVendor_ && (!attributes || attributes->vendorId != *noticeVendor_)) return nullptr;
      if (!inUseNoticed_.insert(path).second) return nullptr;
    }
    std::string line = programName_ + ": HID device " + path;
    if (attributes)
      line += " (vendor " + Hex4(attributes->vendorId) + ", product " + Hex4(attributes->productId) + ")";
    line += " is " + reason + "; leaving it alone";
    diagnostics_(line);
    return nullptr;
  }

  const std::shared_ptr<WindowsCalls> calls_;
  const std::shared_ptr<KnownPaths> known_;
  const std::optional<std::uint16_t> noticeVendor_;
  const std::string programName_;
  const std::function<void(const std::string&)> diagnostics_;
  const std::chrono::milliseconds writeBound_;
  const std::optional<std::string> port_;
  const GUID hidClass_;
  std::mutex mutex_;
  std::map<std::string, Attributes> lastSeen_;
  std::set<std::string> noticed_;
  std::set<std::string> inUseNoticed_;
  // Last, so that it stops before the members its reports use go.
  RemovalWatcher watcher_;
};

// ---------------------------------------------------------------------------
class SystemWindowsCalls final : public WindowsCalls {
 public:
  void HidD_GetHidGuid(GUID* guid) override { ::HidD_GetHidGuid(guid); }
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) override {
    return ::SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
  }
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                   PSP_DEVICE_INTERFACE_DATA data) override {
    return ::SetupDiEnumDeviceInterfaces(set, device, interfaceClass, index, data);
  }
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                        PDWORD requiredSize, PSP_DEVINFO_DATA device) override {
    return ::SetupDiGetDeviceInterfaceDetailW(set, data, detail, detailSize, requiredSize, device);
  }
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override { return ::SetupDiDestroyDeviceInfoList(set); }
  BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) override {
    return ::HidD_GetAttributes(device, attributes);
  }
  BOOLEAN HidD_FlushQueue(HANDLE device) override { return ::HidD_FlushQueue(device); }
  CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST child, ULONG flags) override {
    return ::CM_Get_Parent(parent, child, flags);
  }
  CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                              ULONG flags) override {
    return ::CM_Get_DevNode_Registry_PropertyW(node, property, type, buffer, length, flags);
  }
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override {
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
  }
  BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
    return ::WriteFile(file, buffer, size, written, overlapped);
  }
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override {
    return ::ReadFile(file, buffer, size, read, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) override {
    return ::GetOverlappedResult(file, overlapped, transferred, wait);
  }
  BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) override { return ::CancelIoEx(file, overlapped); }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
    return ::WaitForSingleObject(object, milliseconds);
  }
  HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override {
    return ::RegisterDeviceNotificationW(recipient, filter, flags);
  }
  BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) override {
    return ::UnregisterDeviceNotification(notification);
  }
  HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                            LPCWSTR name) override {
    return ::CreateFileMappingW(file, security, protect, sizeHigh, sizeLow, name);
  }
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) override {
    return ::OpenFileMappingW(access, inherit, name);
  }
  LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) override {
    return ::MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
  }
  BOOL UnmapViewOfFile(LPCVOID base) override { return ::UnmapViewOfFile(base); }
  DWORD GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
};

}  // namespace

std::shared_ptr<WindowsCalls> SystemCalls() {
  static const std::shared_ptr<WindowsCalls> calls = std::make_shared<SystemWindowsCalls>();
  return calls;
}

std::shared_ptr<Backend> MakeWindowsBackend(WindowsBackendOptions options) {
  return std::make_shared<WindowsBackend>(std::move(options));
}

std::string PhysicalPort(const std::string& path, std::shared_ptr<WindowsCalls> calls) {
  if (!calls) calls = SystemCalls();
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return {};
  for (const Scanned& item : Scan(*calls, HidClass(*calls), true)) {
    if (!item.record.path) continue;
    if (const auto other = Wide(*item.record.path); other && SameIgnoringCase(*wide, *other)) return item.port;
  }
  return {};
}

namespace {

// Held: a program of ours claimed the device, and its section names the
// process; or another program opened it without sharing it, which Windows
// names no holder for.
long Holder(WindowsCalls& calls, const std::string& path) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return 0;
  if (const long holder = ClaimHolder(calls, *wide); holder != 0) return holder;
  HANDLE handle = calls.CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    calls.CloseHandle(handle);
    return 0;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? -1 : 0;
}

}  // namespace

std::vector<PresentInterface> ListPresent(std::uint16_t vendor, std::shared_ptr<WindowsCalls> calls) {
  if (!calls) calls = SystemCalls();
  std::vector<PresentInterface> present;
  for (const Scanned& item : Scan(*calls, HidClass(*calls), true)) {
    if (!item.record.path || !item.record.attributes || item.record.attributes->vendorId != vendor) continue;
    PresentInterface entry;
    entry.node = *item.record.path;
    entry.port = item.port;
    entry.attributes = *item.record.attributes;
    entry.holder = Holder(*calls, entry.node);
    present.push_back(std::move(entry));
  }
  return present;
}

}  // namespace korrin::hid
