// Holds one of Wine's own HID interfaces through the Windows backend, as a
// console of ours would, for the test that shows another process leaving it
// alone: opens the first interface that opens, writes "PID PATH" on one line,
// and keeps it until its standard input ends or it is ended. Writes "none"
// when no interface opens within 40 s.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/hid/hid.h"
#include "platform/hid/windows_backend.h"

int main() {
  using namespace korrin::hid;
  WindowsBackendOptions options;
  options.diagnostics = [](const std::string&) {};
  auto backend = MakeWindowsBackend(options);
  std::shared_ptr<OpenInterface> held;
  std::string path;
  // Wine's bus driver may still be starting: looked for again, bounded.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!held && std::chrono::steady_clock::now() < giveUp) {
    for (const InterfaceRecord& record : backend->Enumerate()) {
      if (record.path && (held = backend->Open(*record.path, nullptr))) {
        path = *record.path;
        break;
      }
    }
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!held) {
    std::printf("none\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("%lu %s\n", static_cast<unsigned long>(GetCurrentProcessId()), path.c_str());
  std::fflush(stdout);
  char byte;
  while (std::fread(&byte, 1, 1, stdin) == 1) {
  }
  held->Close();
  return 0;
}
