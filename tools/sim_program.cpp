// korrin-sim-program: programs one simulated device with an image through
// the command channel, in the order the program's attach, transfer and
// completion use it, and says what happened at each step.
//
// Waits run on a virtual clock, so the run takes no real time; the time the
// protocol's pauses and the simulated bus would have taken is printed.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "image/image.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hid/hid.h"
#include "platform/process.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "sim/device.h"
#include "sim/hid_backend.h"
#include "sim/image_gen.h"
#include "sim/virtual_clock.h"

namespace {

// Also printed after every argument error, on standard error, by Usage.
constexpr const char* kUsage =
    "usage: korrin-sim-program IMAGE [options]\n"
    "\n"
    "Plugs one simulated device into an in-process bus and programs it with\n"
    "IMAGE: version query, image info, the payload in blocks 0, 1, ... of 4032\n"
    "bytes, block k at address 63*k (the last one maybe empty), end, CRC check\n"
    "request, version query. Prints each step and the device's verdict.\n"
    "Exit status: 0 when the verdict is good, 1 when it is not, was never asked\n"
    "for, or the transfer stopped; 2 on a usage or file error (the image cannot\n"
    "be used, the capture or standard output cannot be written).\n"
    "\n"
    "  --capture FILE             write every report exchanged to FILE (checked\n"
    "                             before the run; written whole at its end)\n"
    "  --full-speed               each report takes 64 ms on the bus (USB full speed)\n"
    "  --bootloader MAJOR.MINOR   the device's bootloader version (default 2.0)\n"
    "  --firmware MAJOR.MINOR     its firmware before the update (default 1.0)\n"
    "  --negative-verdict         the device answers every CRC check with 0\n"
    "  --fail-write N             the device's N-th write fails (from 1; may be\n"
    "                             given more than once)\n"
    "  --remove-before-block K    the device is pulled out when block K comes\n"
    "                             (from 0, as the output numbers blocks)\n"
    "  --help                     show this text\n"
    "\n"
    "A requested fault that never came about (the run had fewer writes or\n"
    "blocks) is said on standard error.\n";

// Status 2 is shared by argument errors and the file errors below.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "korrin-sim-program: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Decimal digits only, from `least` to 2^32 - 2.
std::optional<std::uint32_t> ParseNumber(const char* text, std::uint32_t least) {
  // Null or empty text is refused, so an option missing its value is a usage error.
  if (!text || !*text) return std::nullopt;
  std::uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    // Checked after each digit, so value stays below 2^32 before every multiplication by 10 and
    // cannot overflow; 4294967294 is the largest accepted, 4294967295 is refused.
    if (value >= 0xFFFFFFFFull) return std::nullopt;
  }
  // least is 1 for write numbers, which count from 1, and 0 for block numbers.
  if (value < least) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool StandardOutputWritten() {
  korrin::platform::FileError error;
  if (korrin::platform::FinishStandardOutput(&error)) return true;
  std::fprintf(stderr, "korrin-sim-program: cannot write to standard output: %s\n", error.Reason().c_str());
  return false;
}

const char* Ok(bool ok) { return ok ? "ok" : "failed"; }

}  // namespace

int main(int argc, char** argv) {
  using korrin::sim::ParseVersion;
  korrin::platform::UseUtf8Arguments(argc, argv);
  korrin::platform::UseUtf8StandardStreams();
  korrin::platform::KeepRunningOnClosedOutput();
  std::optional<std::string> imagePath;
  std::optional<std::string> capturePath;
  std::optional<std::uint32_t> removeBeforeBlock;
  korrin::sim::DeviceConfig config;
  // Views into argv; every long option but --fail-write and --help may appear once.
  std::set<std::string_view> given;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the value and moves i past it; nullptr when the option ends the
    // command line.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg.starts_with("--") && arg != "--fail-write" && arg != "--help" && !given.insert(arg).second)
      return Usage(std::string(arg) + " may be given once");
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      // A failed write of the help text counts as an output error, so the status is 2, not 1.
      return StandardOutputWritten() ? 0 : 2;
    } else if (arg == "--capture") {
      const char* text = value();
      if (!text || !*text) return Usage("--capture needs a file");
      capturePath = text;
    } else if (arg == "--full-speed") {
      config.faults.reportTime = korrin::sim::kFullSpeedReportTime;
    } else if (arg == "--bootloader" || arg == "--firmware") {
      const char* text = value();
      auto version = text ? ParseVersion(text) : std::nullopt;
      if (!version) return Usage(std::string(arg) + " needs MAJOR.MINOR, each from 0 to 255");
      (arg == "--bootloader" ? config.bootloader.bootloader : config.bootloader.firmware) = *version;
    } else if (arg == "--negative-verdict") {
      config.bootloader.negativeVerdict = true;
    } else if (arg == "--fail-write") {
      auto n = ParseNumber(value(), 1);
      if (!n) return Usage("--fail-write needs a whole number from 1");
      // A set, so naming the same write twice asks for one fault.
      config.faults.failWrites.insert(*n);
    } else if (arg == "--remove-before-block") {
      removeBeforeBlock = ParseNumber(value(), 0);
      if (!removeBeforeBlock) return Usage("--remove-before-block needs a block number from 0");
      // The device counts data frames from 1; block k is frame k + 1.
      config.faults.removeBeforeDataFrame = *removeBeforeBlock + 1;
    } else if (arg.size() > 1 && arg.front() == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (imagePath) {
      return Usage("only one image may be given");
    } else if (arg.empty()) {
      return Usage("the image name is empty");
    } else {
      imagePath = std::string(arg);
    }
  }
  if (!imagePath) return Usage("no image given");

  korrin::image::LoadError loadError;
  // Loaded before anything is installed, so an unusable image exits with 2 before the clock or
  // device system is touched.
  auto image = korrin::image::LoadedImage::Load(*imagePath, &loadError);
  if (!image) {
    std::fprintf(stderr, "korrin-sim-program: cannot use the image %s: %s\n", imagePath->c_str(),
                 loadError.reason.c_str());
    return 2;
  }
  // Before the run, so that a bad name costs nothing and cannot block it.
  korrin::platform::FileError fileError;
  if (capturePath && !korrin::platform::CheckWritable(*capturePath, &fileError)) {
    std::fprintf(stderr, "korrin-sim-program: cannot write the capture %s: %s\n", capturePath->c_str(),
                 fileError.Reason().c_str());
    return 2;
  }
  // The last block index is blocks - 1, since blocks are numbered from 0 as in the lines printed
  // below.
  const std::uint32_t blocks = image->BlockCount();
  std::printf("image %s: version %s, payload %u bytes in %u blocks (0 to %u)\n", imagePath->c_str(),
              image->Version().c_str(), image->PayloadLength(), blocks, blocks - 1);

  // Installed before the bus and device exist, so every wait of the run uses it and the printed
  // simulated time covers them all.
  auto clock = std::make_shared<korrin::sim::VirtualClock>();
  korrin::platform::InstallClock(clock);
  auto bus = korrin::hid::sim::SimBus::Create();
  auto device = std::make_shared<korrin::sim::Device>(config);
  // The bus becomes the device system before System() is read and the device opened through it.
  korrin::hid::InstallSystem(bus);
  (void)bus->Plug(device);
  auto& system = korrin::hid::System();
  std::string error;
  const korrin::hid::Handle handle = system.Open(device->path(), &error);
  if (handle == korrin::hid::kInvalidHandle) {
    std::fprintf(stderr, "korrin-sim-program: %s\n", error.c_str());
    return 2;
  }
  std::printf("device %s: VendorID:0x%04X; ProductID:0x%04X; Version: 0x%04X\n", device->path().c_str(),
              device->vendorId(), device->productId(), device->versionNumber());
  // g_Comm is a global channel that sends through this handle, so it must be set before the first
  // request; it is reset at the end.
  g_Comm.m_hDevice = handle;
  const auto& model = device->bootloader();
  // A version query whose request could not be written leaves the versions
  // of an earlier query behind: those are not shown as if read now.
  auto readVersions = [] {
    // Versions are printed only when the query succeeded.
    if (g_Comm.ReadInfo(korrin::protocol::kCmdReadInfo, korrin::protocol::kReadInfoValue)) {
      std::printf("ReadInfo: ok, bootloader %s, firmware %s\n", g_Comm.m_strBootloaderVersion.c_str(),
                  g_Comm.m_strFirmwareVersion.c_str());
    } else {
      std::printf("ReadInfo: failed; no versions read\n");
    }
  };

  // Attach: versions, then the announcement; the transfer starts whatever
  // the announcement's result, as in the program.
  readVersions();
  // The result is printed but not acted on: the blocks follow either way.
  bool wrote = g_Comm.WriteImageInfo(image->ImageInfo());
  std::printf("WriteImageInfo: %s\n", Ok(wrote));

  std::uint32_t sent = 0;
  // A failed block leaves sent at that block's index, so sent < blocks below means the transfer
  // stopped: a failure at block 2 of 3 leaves sent at 2.
  for (; sent < blocks; ++sent) {
    const auto block = image->BlockAt(sent);
    wrote = g_Comm.WriteBlock(korrin::protocol::kCmdDataBlock, block.length, block.address, image->BlockData(sent));
    std::printf("WriteBlock %u: address %u, %u bytes: %s\n", sent, block.address, block.length, Ok(wrote));
    if (!wrote) break;
  }

  // Stays 1 when the transfer stops, since no verdict is asked for then.
  int status = 1;
  if (sent < blocks) {
    // The worker ends at its first failed block and the completion never runs.
    std::printf("transfer stopped at block %u (blocks 0 to %u); no completion\n", sent, blocks - 1);
  } else {
    wrote = g_Comm.SendFinish();
    std::printf("SendFinish: %s\n", Ok(wrote));
    // The channel answers a request that never left like a refused image;
    // the device's own count tells the two apart.
    const std::size_t reportsBefore = model.ReportsReceived();
    const bool good = g_Comm.QueryCrc();
    // An unchanged count means the request never reached the device, so a false result is not the
    // device's answer.
    if (model.ReportsReceived() == reportsBefore) {
      std::printf("QueryCrc: the request was not sent; no verdict\n");
    } else {
      std::printf("QueryCrc: %s\n", good ? "CRC check OK" : "CRC check failed");
    }
    readVersions();
    // The verdict and exit status both follow good: 1 and 0 when the device approved, 0 and 1
    // otherwise.
    std::printf("verdict: %d\n", good ? 1 : 0);
    status = good ? 0 : 1;
  }

  // What the device saw, so a bad verdict can be explained.
  for (const auto& text : model.ProtocolErrorTexts()) std::printf("device protocol error: %s\n", text.c_str());
  // Problems the device found with the update, listed after its protocol errors.
  for (const auto& text : model.Update().problems) std::printf("device update problem: %s\n", text.c_str());
  // Elapsed time of the virtual clock, the sum of the protocol's pauses and the simulated bus
  // time.
  std::printf("device received %zu reports; simulated time %lld ms\n", model.ReportsReceived(),
              static_cast<long long>(clock->Elapsed().count()));

  // Faults asked for that the run never reached: the run shows nothing of
  // them, and the command line was probably not what was meant.
  for (const std::uint32_t n : config.faults.failWrites) {
    // device->writes() counts the writes the device received, so a requested write above it never
    // came: --fail-write 9 in a run of 6 writes is reported here.
    if (n > device->writes())
      std::fprintf(stderr, "korrin-sim-program: the fault did not happen: write %u never came (the device got %u)\n",
                   n, device->writes());
  }
  // The device stays plugged only when the removal never fired, because the named block was never
  // sent.
  if (removeBeforeBlock && bus->IsPlugged(*device))
    std::fprintf(stderr, "korrin-sim-program: the fault did not happen: block %u was never sent, so the device "
                 "was not pulled out\n", *removeBeforeBlock);

  if (capturePath) {
    std::ostringstream capture;
    // Formatted in memory first and written in one call at the end; a formatting failure is
    // reported apart from a file error.
    const bool formatted = model.WriteCapture(capture);
    const std::string text = capture.str();
    if (!formatted || !korrin::platform::WriteWholeFile(
                          *capturePath, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          korrin::platform::Existing::kReplace, &fileError)) {
      std::fprintf(stderr, "korrin-sim-program: cannot write the capture %s: %s\n", capturePath->c_str(),
                   formatted ? fileError.Reason().c_str() : "it could not be formatted");
      // A capture that could not be written overrides the verdict's status with 2.
      status = 2;
    } else {
      std::printf("capture written to %s\n", capturePath->c_str());
    }
  }
  (void)system.CloseHandle(handle);
  // The global channel, device system and clock are put back so that nothing refers to the bus,
  // device or virtual clock after the run.
  g_Comm.m_hDevice = korrin::hid::kInvalidHandle;
  korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
  korrin::platform::InstallClock(nullptr);
  // A failed standard output outweighs any verdict, giving 2.
  if (!StandardOutputWritten()) return 2;
  return status;
}
