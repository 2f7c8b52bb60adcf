// The system calls of the Windows HID backend, gathered behind one interface
// so that its tests can put a scripted device in place of Windows'. The
// backend makes every call that touches an interface, the enumeration, the
// wait for I/O and the notification registration through a WindowsCalls;
// SystemCalls() forwards each one to Windows unchanged. Pure helpers (text
// conversion, events, the window of the removal watcher) are not part of it:
// they behave the same under a fake.
//
// Each member has the name, the parameters and the error convention of the
// Win32 call it stands for, including GetLastError: a fake that fails a call
// sets the thread's last error with SetLastError, as Windows would.
//
// Threads: the backend calls these from any thread, several at once; an
// implementation must be safe for that.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which the others expect to have been included first.
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
// MinGW-w64's hidsdi.h declares hid.dll's calls without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <memory>

namespace korrin::hid {

class WindowsCalls {
 public:
  virtual ~WindowsCalls() = default;

  // Enumeration (SetupAPI and hid.dll).
  virtual void HidD_GetHidGuid(GUID* guid) = 0;
  virtual HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) = 0;
  virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                           DWORD index, PSP_DEVICE_INTERFACE_DATA data) = 0;
  virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                                PDWORD requiredSize, PSP_DEVINFO_DATA device) = 0;
  virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
  virtual BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) = 0;
  // Drops the input reports the class driver has queued for the handle.
  virtual BOOLEAN HidD_FlushQueue(HANDLE device) = 0;

  // The device tree (cfgmgr32), climbed from an interface's device to the
  // USB device whose location names the port it is plugged into.
  virtual CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST child, ULONG flags) = 0;
  virtual CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, PULONG type, PVOID buffer,
                                                      PULONG length, ULONG flags) = 0;

  // The interface as a file.
  virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
  virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) = 0;
  virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) = 0;
  virtual BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) = 0;
  virtual BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  // Where time passes: the bound of every read and write is waited for here,
  // on the request's event.
  virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;

  // Removal notifications.
  virtual HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) = 0;
  virtual BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) = 0;

  // The claim on a device: a named section of the session that one process
  // makes and others find, with the maker's process id in it. Closed with
  // CloseHandle above.
  virtual HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                    DWORD sizeLow, LPCWSTR name) = 0;
  virtual HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) = 0;
  virtual LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) = 0;
  virtual BOOL UnmapViewOfFile(LPCVOID base) = 0;
  virtual DWORD GetCurrentProcessId() = 0;
};

// Windows' own calls. One shared instance; it has no state.
std::shared_ptr<WindowsCalls> SystemCalls();

}  // namespace korrin::hid
