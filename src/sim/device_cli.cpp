/*
 * Reads the command line of a simulated device program and writes its end-of-run outputs.
 * ParseDeviceOptions walks argv with a DeviceArgs cursor and hands each argument first to the
 * program's own handler, then to the shared options. A handler that needs a value advances the
 * cursor through Value or Number, and records a bad value with Fail; the loop reports it after the
 * handler returns. WriteDeviceOutputs runs after the simulation and reads its results from the
 * bootloader model.
 */
#include "sim/device_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/image_gen.h"

namespace korrin::sim {

std::optional<std::string_view> DeviceArgs::Value() {
  // When the option is the last argument there is no value. Otherwise i_ moves onto the value, so
  // the parse loop's next step skips it.
  if (i_ + 1 >= argc_) return std::nullopt;
  return std::string_view(argv_[++i_]);
}

std::optional<unsigned long> DeviceArgs::Number(int base, unsigned long max) {
  auto text = Value();
  if (!text) return std::nullopt;
  // strtoul needs a terminated string, hence the copy.
  std::string copy(*text);
  char* end = nullptr;
  errno = 0;
  unsigned long parsed = std::strtoul(copy.c_str(), &end, base);
  // An empty text parses as 0 with nothing consumed, so it is refused explicitly. Trailing
  // characters, as in "12ab", leave *end non-zero. In base 16 strtoul also accepts a 0x prefix, so
  // "0x1F" and "1F" both give 31.
  if (copy.empty() || *end || errno || parsed > max) return std::nullopt;
  return parsed;
}

namespace {

// The options every simulated device takes. False for one that is not among
// them.
bool CommonOption(DeviceArgs& args, DeviceOptions* options) {
  const std::string_view arg = args.arg();
  if (arg == "--negative-verdict") {
    options->bootloader.negativeVerdict = true;
  } else if (arg == "--silent") {
    options->bootloader.silent = true;
  } else if (arg == "--vendor" || arg == "--product" || arg == "--version") {
    auto number = args.Number(16, 0xFFFF);
    // The comma returns true after Fail: the option is recognised but its value is wrong, so the
    // caller reports why_ instead of "unknown argument".
    if (!number) return args.Fail("needs a 16-bit hexadecimal number"), true;
    (arg == "--vendor" ? options->vendor : arg == "--product" ? options->product : options->version) =
        static_cast<std::uint16_t>(*number);
  } else if (arg == "--bootloader" || arg == "--firmware") {
    auto text = args.Value();
    auto version = text ? ParseVersion(*text) : std::nullopt;
    if (!version) return args.Fail("needs a version MAJOR.MINOR"), true;
    (arg == "--bootloader" ? options->bootloader.bootloader : options->bootloader.firmware) = *version;
  } else if (arg == "--unplug-at-data" || arg == "--unplug-after-update") {
    auto number = args.Number(10, 1000000);
    if (!number) return args.Fail("needs a number"), true;
    (arg == "--unplug-at-data" ? options->unplugAtData : options->unplugAfterUpdateMs) = static_cast<unsigned>(*number);
  } else if (arg == "--input-report-size") {
    // Every answer's meaning lies in its first 13 bytes.
    auto number = args.Number(10, kReportSize);
    if (!number || *number < 16) return args.Fail("needs a number from 16 to 4096"), true;
    options->inputReportSize = *number;
  } else if (arg == "--capture" || arg == "--payload") {
    auto text = args.Value();
    if (!text || text->empty()) return args.Fail("needs a file name"), true;
    (arg == "--capture" ? options->captureFile : options->payloadFile) = *text;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseDeviceOptions(int argc, char** argv, const char* program, const char* usage, DeviceOptions* options,
                        const std::function<bool(DeviceArgs&)>& own) {
  DeviceArgs args(argc, argv);
  // i_ is set directly here; handlers that consume a value advance it further.
  for (args.i_ = 1; args.i_ < argc; ++args.i_) {
    const std::string_view arg = args.arg();
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    // own goes first, so a program can take an option that the shared ones also name.
    if (!own(args) && !CommonOption(args, options)) args.Fail("unknown argument");
    // arg still holds the option's name even if the handler moved past it to its value.
    if (args.why_) {
      std::fprintf(stderr, "%s: %s: %.*s\n%s", program, args.why_, static_cast<int>(arg.size()), arg.data(), usage);
      return false;
    }
  }
  return true;
}

bool WriteDeviceOutputs(const char* program, const DeviceOptions& options, const Bootloader& model,
                        long firstReportMs, long dataSpanMs) {
  bool ok = true;
  std::string error;
  if (!options.captureFile.empty() && !model.WriteCaptureFile(options.captureFile, &error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    ok = false;
  }
  if (!options.payloadFile.empty()) {
    auto payload = model.Payload();
    std::ofstream out(options.payloadFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write the payload to %s\n", program, options.payloadFile.c_str());
      ok = false;
    }
  }
  for (const auto& text : model.ProtocolErrorTexts()) std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  std::string verdicts;
  for (bool verdict : model.Verdicts()) verdicts += std::string(verdicts.empty() ? "" : ",") + (verdict ? "ok" : "failed");
  std::printf("summary reports=%zu data_frames=%zu verdicts=%s protocol_errors=%zu first_report_ms=%ld data_span_ms=%ld\n",
              model.ReportsReceived(), model.DataFramesSeen().size(), verdicts.empty() ? "none" : verdicts.c_str(),
              model.ProtocolErrors().size(), firstReportMs, dataSpanMs);
  std::fflush(stdout);
  return ok;
}

}  // namespace korrin::sim
