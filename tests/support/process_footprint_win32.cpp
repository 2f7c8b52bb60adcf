#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "platform/hid/hid.h"
#include "process_footprint.h"

namespace korrin::testing {

namespace {

int CountThreads() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++n;
  ::CloseHandle(snapshot);
  return n;
}

// The process's handles as the system's handle table lists them, which
// Wine keeps (its GetProcessHandleCount always answers 0); the process's own
// count where the table cannot be read.
int CountHandles() {
  struct Entry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
  };
  struct Table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<unsigned char> buffer(1 << 20);
  LONG status = kLengthMismatch;
  while (query != nullptr && status == kLengthMismatch && buffer.size() <= (1u << 28)) {
    ULONG needed = 0;
    status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch) buffer.resize(buffer.size() * 2);
  }
  if (query == nullptr || status != 0) {
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  const ULONG_PTR self = ::GetCurrentProcessId();
  int n = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i)
    if (table->entries[i].processId == self) ++n;
  return n;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  return out << "{" << f.hidHandles << " HID handles, " << f.threads << " threads, " << f.descriptors
             << " handles}";
}

Footprint Measure() {
  // The snapshot's handle is closed before the handles are counted.
  const int threads = CountThreads();
  return Footprint{hid::System().OpenHandleCount(), threads, CountHandles()};
}

// The working set stands for the resident set: VmRSS is the current one,
// VmHWM its peak.
long StatusKiB(const char* field) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  if (std::strcmp(field, "VmRSS") == 0) return static_cast<long>(counters.WorkingSetSize / 1024);
  if (std::strcmp(field, "VmHWM") == 0) return static_cast<long>(counters.PeakWorkingSetSize / 1024);
  return -1;
}

}  // namespace korrin::testing
