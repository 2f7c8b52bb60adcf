// The command line shared by the simulated devices that run as programs of
// their own (korrin-sim-uhid, korrin-sim-usb): the identity, the device's
// own faults, when it unplugs itself and the files it writes at the end are
// the same options on every transport; each program adds its own.
//
// Error convention: ParseDeviceOptions returns false after writing the
// reason, the argument and the usage on standard error; for --help it prints
// the usage on standard output and exits 0. WriteDeviceOutputs returns false
// when a file could not be written, after saying why on standard error.
// Nothing here throws. Thread rules: for main() alone (it writes the process's
// standard streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bootloader.h"

namespace korrin::sim {

struct DeviceOptions {
  std::uint16_t vendor = 0x16D0;
  std::uint16_t product = 0x0001;
  std::uint16_t version = 0x0100;
  BootloaderConfig bootloader;
  std::optional<unsigned> unplugAtData;
  std::optional<unsigned> unplugAfterUpdateMs;
  std::string captureFile;
  std::string payloadFile;
  // The input report's length, its id included; the report descriptor says
  // so and each answer is its first bytes. Shorter than the output reports
  // for a host that cannot take 4096-byte input reports.
  std::size_t inputReportSize = 4096;
};

// The arguments, one at a time, for a program's own options.
class DeviceArgs {
 public:
  DeviceArgs(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // The argument being parsed, an option's name.
  std::string_view arg() const { return argv_[i_]; }
  // Takes the argument after it; empty when there is none.
  std::optional<std::string_view> Value();
  // Takes the next argument as a number of that base up to max.
  std::optional<unsigned long> Number(int base, unsigned long max);
  // Marks the option wrong; `why` must outlive the parse.
  void Fail(const char* why) { why_ = why; }

 private:
  friend bool ParseDeviceOptions(int, char**, const char*, const char*, DeviceOptions*,
                                 const std::function<bool(DeviceArgs&)>&);
  int argc_;
  char** argv_;
  int i_ = 0;
  const char* why_ = nullptr;
};

// Parses argv[1..]: each argument goes first to `own`, which returns false
// for an option that is not its own and calls DeviceArgs::Fail for a wrong
// value; what `own` leaves, this parses into *options. `program` prefixes
// the messages; `usage` is what --help and every error print.
bool ParseDeviceOptions(int argc, char** argv, const char* program, const char* usage, DeviceOptions* options,
                        const std::function<bool(DeviceArgs&)>& own);

// At the end of a run: the capture and payload files asked for, the model's
// protocol errors on standard error, and the summary line on standard output
// (the scripts that drive the device read it).
bool WriteDeviceOutputs(const char* program, const DeviceOptions& options, const Bootloader& model,
                        long firstReportMs, long dataSpanMs);

}  // namespace korrin::sim
