// korrin-make-image: writes a firmware image that the simulated device can
// check (see sim/image_gen.h for the layout).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/process.h"
#include "sim/image_gen.h"

namespace {

// Also printed after every argument error, on standard error, by Usage.
constexpr const char* kUsage =
    "usage: korrin-make-image OUTPUT [--payload-bytes N] [--version MAJOR.MINOR] [--seed S]\n"
    "\n"
    "Writes a firmware image: a 196-byte header with the version (file byte 3\n"
    "the major, byte 2 the minor number) and, at offset 44, the image info that\n"
    "the simulated device checks (payload length, CRC-32, firmware version),\n"
    "then a payload of N bytes made from the seed. The image is written whole\n"
    "or not at all: into a new file beside OUTPUT that then takes its name, so\n"
    "that a failed write leaves no partial file. An existing regular file of\n"
    "that name is replaced; anything else there (a folder, a FIFO, a device)\n"
    "is refused.\n"
    "\n"
    "  --payload-bytes N      payload length in decimal (default 10000; at most\n"
    "                         67108864)\n"
    "  --version MAJOR.MINOR  image and firmware version, each 0-255 (default 1.0)\n"
    "  --seed S               seed of the payload bytes, in decimal (default 1)\n"
    "  --help                 show this text\n"
    "\n"
    "Prints one line saying what it wrote. Exit status: 0 when the image was\n"
    "written and the line printed, 1 when either failed (the reason on\n"
    "standard error), 2 when the arguments are wrong.\n";

// 64 MiB, the 67108864 quoted in the usage text.
constexpr std::uint32_t kLargestPayload = 64u << 20;
// Blocks beyond this many no longer have a 16-bit address.
constexpr std::uint64_t kAddressablePayload = 1041ull * 4032 - 1;

// Decimal digits only: a leading zero is no octal, and there is no sign,
// space or base prefix.
bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying when value * 10 + digit would pass UINT64_MAX, so
    // 18446744073709551615 parses and 18446744073709551616 fails instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Status 2 marks wrong arguments, as the usage text says; the whole usage follows the problem on
// standard error.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "korrin-make-image: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Returning false makes the caller exit with 1, so a failed write of the printed output is never
// reported as success.
bool StandardOutputWritten() {
  korrin::platform::FileError error;
  if (korrin::platform::FinishStandardOutput(&error)) return true;
  std::fprintf(stderr, "korrin-make-image: cannot write to standard output: %s\n", error.Reason().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
  korrin::platform::KeepRunningOnClosedOutput();
  korrin::sim::ImageRecipe params;
  std::optional<std::string> output;
  // Views into argv, which lives for the whole run; used to reject a long option given twice.
  std::set<std::string_view> given;
  // Cleared by "--", after which every argument, even one starting with a dash, is taken as the
  // output path.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the value is never
    // read as an option; nullptr when the option is last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Checked before the option is handled; "--help" is exempt, and arg.size() > 2 keeps "--"
    // itself out of the set.
    if (options && arg.size() > 2 && arg.starts_with("--") && arg != "--help" && !given.insert(arg).second)
      return Usage(std::string(arg) + " may be given once");
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return StandardOutputWritten() ? 0 : 1;
    } else if (options && arg == "--payload-bytes") {
      const char* text = value();
      std::uint64_t n = 0;
      if (!text || !ParseUnsigned(text, n) || n > kLargestPayload)
        return Usage("--payload-bytes needs a decimal number from 0 to " + std::to_string(kLargestPayload));
      params.payloadBytes = static_cast<std::uint32_t>(n);
    } else if (options && arg == "--version") {
      const char* text = value();
      auto version = text ? korrin::sim::ParseVersion(text) : std::nullopt;
      if (!version) return Usage("--version needs MAJOR.MINOR, each from 0 to 255");
      params.version = *version;
    } else if (options && arg == "--seed") {
      const char* text = value();
      std::uint64_t seed = 0;
      if (!text || !ParseUnsigned(text, seed)) return Usage("--seed needs a whole number in decimal");
      params.seed = seed;
    } else if (options && arg.size() > 1 && arg.front() == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (output) {
      return Usage("only one output path may be given");
    } else if (arg.empty()) {
      return Usage("the output name is empty");
    } else {
      output = std::string(arg);
    }
  }
  if (!output) return Usage("no output path given");

  korrin::platform::FileError error;
  // Built whole in memory; WriteWholeFile then puts it in place as one file, replacing a regular
  // file of that name.
  const auto image = korrin::sim::MakeImage(params);
  if (!korrin::platform::WriteWholeFile(*output, image, korrin::platform::Existing::kReplace, &error)) {
    std::fprintf(stderr, "korrin-make-image: cannot write the image %s: %s\n", output->c_str(),
                 error.Reason().c_str());
    return 1;
  }
  // The CRC printed is computed from the payload just written, the bytes after the header.
  const auto info = korrin::sim::ImageInfoFor(
      std::span<const std::uint8_t>(image).subspan(korrin::sim::kImageHeaderSize), params.version);
  // The default 10000 bytes gives 10000 / 4032 + 1 = 3 blocks; an exact multiple such as 8064 also
  // gives 3, the last one empty.
  std::printf("wrote %s: version %u.%u, payload %u bytes in %u blocks, CRC-32 0x%08X\n", output->c_str(),
              params.version.major, params.version.minor, params.payloadBytes, params.payloadBytes / 4032 + 1,
              info.payloadCrc32);
  // Only a note: the image is already written and the exit status is unaffected.
  if (params.payloadBytes > kAddressablePayload)
    std::printf("note: a payload over %llu bytes has blocks beyond the 16-bit address range\n",
                static_cast<unsigned long long>(kAddressablePayload));
  // The printed line is part of the result, so a failed standard output turns success into 1.
  return StandardOutputWritten() ? 0 : 1;
}
