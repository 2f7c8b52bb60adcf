// A scripted stand-in for the system calls of the Windows HID backend: HID
// interfaces with paths, identities, queued input reports and faults, and
// overlapped requests that stay pending until the script or a cancel ends
// them. It checks what Windows would check (record sizes, the buffer size a
// call is given, handles) and writes down every misuse, such as a call on a
// closed handle, a handle closed while another thread is inside a call on it,
// or a wait for a request that nothing will end.
//
// Time: a wait for a request's event returns at once. When the event is not
// set, the bound passes at once (WAIT_TIMEOUT) unless blockingWaits is set;
// then the wait blocks on the real event, so that another thread can end it
// by a cancel, a close or an unplug, for at most kGuard.
//
// Events are real Windows events (the backend's own); only the calls of
// WindowsCalls are faked.
//
// Processes: the fake is one session in which several processes may live.
// Each handle and view belongs to the process whose id GetCurrentProcessId
// gave when it was made (SetProcessId switches it, so that two backends on
// one fake are two processes); named sections are the session's, shared by
// all, and go with the last handle or view on them. EndProcess ends one as a
// crash would: its handles and views go at once, and what it does with them
// afterwards fails quietly. The memory behind a section is Windows' own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/windows_calls.h"

namespace korrin::hid::testing {

// The HID interface class's id.
inline constexpr GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct FakeInterface {
  std::wstring path;
  Attributes attributes;
  // CreateFileW fails with this error when reading and writing are asked
  // for (0: it opens); queryOpenError likewise for an open without access.
  DWORD openError = 0;
  DWORD queryOpenError = 0;
  bool attributesFail = false;
  // The second detail call fails, so the path cannot be read.
  bool detailFails = false;
  // ReadFile fails at once with this error (0: it does not).
  DWORD readError = 0;
  enum class Writes { kTaken, kNeverTaken, kFail };
  Writes writes = Writes::kTaken;
  DWORD writeError = ERROR_GEN_FAILURE;
  // What a completed write reports having written (Wine says one less).
  DWORD writeCount = 4096;
  // The devices above the interface's own, nearest first, each with its
  // location paths (none: it has none). CM_Get_Parent fails above the last,
  // and at once when there is none, as under Wine.
  std::vector<std::vector<std::wstring>> ancestors;
  std::deque<std::vector<std::uint8_t>> input;
};

class FakeWindowsCalls final : public WindowsCalls {
 public:
  static constexpr std::chrono::milliseconds kGuard{10000};

  FakeWindowsCalls();
  ~FakeWindowsCalls() override;

  // --- script --------------------------------------------------------------
  // Adds an interface; returns its number.
  int Add(FakeInterface iface);
  // The device goes: it is no longer listed or opened, requests pending on
  // it fail with ERROR_DEVICE_NOT_CONNECTED, and so does every later one.
  void Unplug(int iface);
  // The device comes back on the same path.
  void Replug(int iface);
  // An input report arrives: it completes a pending read, or is queued.
  void Arrive(int iface, std::vector<std::uint8_t> report);
  // Runs inside ReadFile before the request is taken (from the reading thread).
  void OnReadFile(std::function<void()> hook);
  // A read cancelled while this is set completes with this report instead.
  void AnswerOnCancel(std::vector<std::uint8_t> report);
  void SetBlockingWaits(bool blocking);
  void FailClassDevs(DWORD error);
  void FailRegistration(DWORD error);
  // The process that calls from now on.
  void SetProcessId(DWORD pid);
  void EndProcess(DWORD pid);
  // CreateFileMappingW, or MapViewOfFile, fails with this error (0: not).
  void FailSections(DWORD error);
  void FailViews(DWORD error);
  // The named sections that exist now, and the first 32 bits of one (a
  // process id, when a claim's).
  std::vector<std::wstring> Sections() const;
  void WriteSection(const std::wstring& name, LONG value);

  // --- observations ----------------------------------------------------------
  struct Opened {
    HANDLE handle;
    int iface;
    DWORD access, share, disposition, flags;
    bool closed;
  };
  std::vector<Opened> Opens() const;
  // The device numbers the tree calls were given, in order.
  std::vector<DEVINST> TreeCalls() const;
  std::vector<std::string> Misuse() const;
  std::vector<DWORD> WaitBounds() const;
  std::vector<std::vector<std::uint8_t>> Written(int iface) const;
  int CancelCalls() const;
  std::size_t Pending() const;        // requests not ended yet
  std::size_t Unfinished() const;     // ended requests whose result was never taken
  std::size_t OpenHandles() const;
  std::size_t MappedViews() const;
  int SetsCreated() const;
  int SetsDestroyed() const;
  // Blocks until some thread waits in a blocking wait (at most kGuard).
  bool WaitUntilWaiting();
  // Blocks until the registration for notifications has been withdrawn (at
  // most kGuard).
  bool WaitUntilUnregistered();

  struct Registration {
    HWND window = nullptr;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    DWORD flags = 0;
    int unregistered = 0;
  };
  Registration Registered() const;

  // --- WindowsCalls ------------------------------------------------------------
  void HidD_GetHidGuid(GUID* guid) override;
  HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) override;
  BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                   PSP_DEVICE_INTERFACE_DATA data) override;
  BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                        PDWORD requiredSize, PSP_DEVINFO_DATA device) override;
  BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
  BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) override;
  BOOLEAN HidD_FlushQueue(HANDLE device) override;
  CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST child, ULONG flags) override;
  CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                              ULONG flags) override;
  HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override;
  BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override;
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override;
  BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) override;
  BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
  HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override;
  BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) override;
  HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                            DWORD sizeLow, LPCWSTR name) override;
  HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) override;
  LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) override;
  BOOL UnmapViewOfFile(LPCVOID base) override;
  DWORD GetCurrentProcessId() override;

 private:
  struct Request {
    HANDLE handle;
    OVERLAPPED* overlapped;
    std::uint8_t* buffer;  // null for a write
    DWORD size;
    int iface;
  };
  struct Result {
    DWORD error;
    DWORD count;
  };
  struct HandleState {
    int iface;  // -1 for a section
    DWORD access;
    DWORD flags;
    bool closed = false;
    int callsInside = 0;
    DWORD pid = 0;
    // Its process ended: what is done with it now fails quietly.
    bool ended = false;
    std::wstring section;
  };
  // Its memory is a real unnamed section, so that every view of it has an
  // address of its own, as each process's view would.
  struct Section {
    HANDLE memory = nullptr;
    int references = 0;  // handles and views
  };
  struct View {
    std::wstring section;
    DWORD pid;
  };

  // Looks a handle up at the start of a call on it and counts the call as
  // inside; null (with the misuse written down) for a closed or unknown one.
  HandleState* EnterLocked(HANDLE handle, const char* call);
  HANDLE NewSectionHandleLocked(const std::wstring& name);
  void DropSectionReferenceLocked(const std::wstring& name);
  bool CheckSectionNameLocked(LPCWSTR name, const char* call);
  void LeaveLocked(HANDLE handle);
  void CompleteLocked(std::size_t index, DWORD error, const std::uint8_t* data, DWORD count);
  int FindLocked(const std::wstring& path) const;
  void MisuseLocked(std::string what);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeInterface> interfaces_;
  std::vector<bool> present_;
  std::vector<std::vector<std::vector<std::uint8_t>>> written_;
  std::map<HANDLE, HandleState> handles_;
  std::vector<Opened> opens_;
  std::uintptr_t nextHandle_ = 0x7A000;
  std::map<HDEVINFO, std::vector<int>> sets_;
  std::uintptr_t nextSet_ = 0x5E000;
  int setsCreated_ = 0;
  int setsDestroyed_ = 0;
  std::vector<Request> pending_;
  std::map<OVERLAPPED*, Result> results_;
  std::function<void()> onReadFile_;
  std::optional<std::vector<std::uint8_t>> answerOnCancel_;
  bool blockingWaits_ = false;
  int waiting_ = 0;
  DWORD classDevsError_ = 0;
  DWORD registrationError_ = 0;
  Registration registration_;
  std::vector<DWORD> waitBounds_;
  std::vector<std::string> misuse_;
  int cancelCalls_ = 0;
  std::vector<DEVINST> treeCalls_;
  DWORD pid_ = 4242;
  DWORD sectionError_ = 0;
  DWORD viewError_ = 0;
  std::map<std::wstring, Section> sections_;
  std::map<const void*, View> views_;
  std::vector<const void*> endedViews_;
};

}  // namespace korrin::hid::testing
