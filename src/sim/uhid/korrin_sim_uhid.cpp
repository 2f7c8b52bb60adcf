// korrin-sim-uhid: presents the simulated bootloader as a real HID device
// through /dev/uhid, so that the kernel's HID core, hidraw and the program's
// Linux backend sit between the programmer and the device model.
//
// Output reports from the host go to the model as they arrive; its answers go
// back as input reports. The kernel queues only a few dozen output reports for
// us and drops the rest silently, so this loop must keep up: run it at
// real-time priority (chrt -f 50) on a slow machine.
//
// Standard output gets two kinds of lines, for the scripts that drive it:
//   started                   the kernel has started the HID device
//   receiving                 the first data frame of the run has arrived
//   unplugged                 the device has been destroyed
//   summary reports=N data_frames=N verdicts=ok,failed protocol_errors=N
//           first_report_ms=N data_span_ms=N
// first_report_ms is the time from the kernel starting the device (its
// hidraw node appearing) to the first report the host wrote, data_span_ms
// from the first to the last data frame received; -1 when there was none.
// Diagnostics go to standard error. Exit status: 0 after a clean end, 1 when
// uhid fails, 2 for wrong arguments.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bootloader.h"
#include "sim/device_cli.h"
#include "sim/report_descriptor.h"

namespace {

using korrin::sim::Bootloader;


struct Options : korrin::sim::DeviceOptions {
  // USB, as the real device; hidapi lists no virtual-bus devices at all.
  std::uint16_t bus = 0x03;
  std::string name = "Korrin simulated bootloader";
  // The physical path the kernel reports for it: a port, as a station names
  // it. Empty: one of its own, from the process id.
  std::string phys;
  // A test that interrupts a transfer part way needs the interruption tied
  // to a frame, not to a guess at how long the transfer takes.
  std::optional<unsigned> terminateAtData;
  pid_t terminatePid = 0;
};

const char kUsage[] =
    "usage: korrin-sim-uhid [options]\n"
    "Presents the simulated bootloader as a HID device through /dev/uhid until\n"
    "SIGINT or SIGTERM, or until it unplugs itself as asked.\n"
    "  --vendor HEX --product HEX --version HEX   identity (default 16D0 0001 0100)\n"
    "  --bus usb|bluetooth|virtual               bus type (default usb)\n"
    "  --name TEXT                               the HID device's name\n"
    "  --phys TEXT                               its physical path (its port)\n"
    "  --bootloader M.N --firmware M.N           versions the device reports\n"
    "  --negative-verdict                        every CRC verdict fails\n"
    "  --silent                                  answer nothing\n"
    "  --unplug-at-data N                        destroy the device when data frame N arrives\n"
    "  --unplug-after-update MS                  destroy it MS ms after the version answer\n"
    "                                            that follows a CRC verdict\n"
    "  --terminate-at-data N PID                 send SIGTERM to process PID when data frame N\n"
    "                                            arrives\n"
"  --input-report-size N                     input reports of N bytes (default 4096)\n"
    "  --capture FILE                            write every report exchanged at the end\n"
    "  --payload FILE                            write the payload received at the end\n";

// False with a message on standard error when the arguments are wrong.
bool ParseOptions(int argc, char** argv, Options* options) {
  auto own = [options](korrin::sim::DeviceArgs& args) {
    const std::string_view arg = args.arg();
    if (arg == "--bus") {
      auto text = args.Value();
      if (text == "usb")
        options->bus = 0x03;
      else if (text == "bluetooth")
        options->bus = 0x05;
      else if (text == "virtual")
        options->bus = 0x06;
      else
        args.Fail("needs usb, bluetooth or virtual");
    } else if (arg == "--name") {
      auto text = args.Value();
      if (!text || text->size() >= sizeof(uhid_create2_req::name))
        args.Fail("needs a name of under 128 bytes");
      else
        options->name = *text;
    } else if (arg == "--phys") {
      auto text = args.Value();
      if (!text || text->empty() || text->size() >= sizeof(uhid_create2_req::phys))
        args.Fail("needs a path of 1 to 63 bytes");
      else
        options->phys = *text;
    } else if (arg == "--terminate-at-data") {
      auto frame = args.Number(10, 1000000);
      if (!frame || *frame == 0) return args.Fail("needs a frame number"), true;
      options->terminateAtData = static_cast<unsigned>(*frame);
      auto pid = args.Number(10, 0x7FFFFFFF);
      if (!pid || *pid < 2) return args.Fail("needs a process id"), true;
      options->terminatePid = static_cast<pid_t>(*pid);
    } else {
      return false;
    }
    return true;
  };
  return korrin::sim::ParseDeviceOptions(argc, argv, "korrin-sim-uhid", kUsage, options, own);
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool Send(int fd, const uhid_event& event) {
  for (;;) {
    ssize_t written = write(fd, &event, sizeof event);
    if (written == static_cast<ssize_t>(sizeof event)) return true;
    if (written < 0 && errno == EINTR) continue;
    std::fprintf(stderr, "korrin-sim-uhid: writing to /dev/uhid failed: %s\n",
                 written < 0 ? std::strerror(errno) : "short write");
    return false;
  }
}

class UhidDevice {
 public:
  UhidDevice(const Options& options, Bootloader& model) : options_(options), model_(model) {}
  ~UhidDevice() {
    Destroy();
    if (fd_ >= 0) close(fd_);
  }

  bool Create() {
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      std::fprintf(stderr, "korrin-sim-uhid: cannot open /dev/uhid: %s\n", std::strerror(errno));
      return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "%s", options_.name.c_str());
    if (options_.phys.empty())
      std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "korrin-sim-uhid/%d", getpid());
    else
      std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "%s", options_.phys.c_str());
    std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, "korrin-sim-%d", getpid());
    const auto descriptor = korrin::sim::ReportDescriptorWithInput(options_.inputReportSize);
    create.rd_size = static_cast<std::uint16_t>(descriptor.size());
    std::memcpy(create.rd_data, descriptor.data(), descriptor.size());
    create.bus = options_.bus;
    create.vendor = options_.vendor;
    create.product = options_.product;
    create.version = options_.version;
    if (!Send(fd_, event)) return false;
    created_ = true;
    return true;
  }

  void Destroy() {
    if (!created_) return;
    created_ = false;
    uhid_event event{};
    event.type = UHID_DESTROY;
    if (Send(fd_, event)) Say("unplugged");
  }

  bool created() const { return created_; }
  int fd() const { return fd_; }

  // Handles one event from the kernel. False when uhid failed.
  bool HandleEvent() {
    uhid_event event{};
    ssize_t got = read(fd_, &event, sizeof event);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) return true;
      std::fprintf(stderr, "korrin-sim-uhid: reading /dev/uhid failed: %s\n", std::strerror(errno));
      return false;
    }
    switch (event.type) {
      case UHID_START:
        startedAt_ = std::chrono::steady_clock::now();
        Say("started");
        return true;
      case UHID_OUTPUT:
        if (event.u.output.rtype != UHID_OUTPUT_REPORT) return true;
        return Output(event.u.output.data, event.u.output.size);
      case UHID_GET_REPORT: {
        // The device has no feature or pollable input reports.
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        return Send(fd_, reply);
      }
      case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        return Send(fd_, reply);
      }
      default:
        return true;  // open, close, stop: nothing to do
    }
  }

  // When the device should unplug itself after an update, the time it will.
  std::optional<std::chrono::steady_clock::time_point> unplugAt() const { return unplugAt_; }

  long DataSpanMs() const {
    if (!firstDataAt_) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(lastDataAt_ - *firstDataAt_).count());
  }

  long FirstReportMs() const {
    if (!startedAt_ || !firstReportAt_) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*firstReportAt_ - *startedAt_).count());
  }

 private:
  bool Output(const std::uint8_t* data, std::size_t size) {
    if (!firstReportAt_) firstReportAt_ = std::chrono::steady_clock::now();
    if (data[0] == korrin::sim::kDataReportId && size > 0) {
      lastDataAt_ = std::chrono::steady_clock::now();
      if (!firstDataAt_) firstDataAt_ = lastDataAt_;
      if (++dataFrames_ == 1) Say("receiving");
      if (options_.terminateAtData && dataFrames_ == *options_.terminateAtData) kill(options_.terminatePid, SIGTERM);
      if (options_.unplugAtData && dataFrames_ == *options_.unplugAtData) {
        Destroy();
        return true;
      }
    }
    const std::size_t verdictsBefore = model_.Verdicts().size();
    auto answer = model_.HandleOutputReport(std::span<const std::uint8_t>(data, size));
    if (model_.Verdicts().size() > verdictsBefore) verdictSeen_ = true;
    if (!answer) return true;
    uhid_event event{};
    event.type = UHID_INPUT2;
    // A short input report is the answer's first bytes.
    event.u.input2.size = static_cast<std::uint16_t>(options_.inputReportSize);
    std::memcpy(event.u.input2.data, answer->data(), options_.inputReportSize);
    if (!Send(fd_, event)) return false;
    // The host reads the versions once more after the verdict; that answer
    // ends the update. Unplugging at once could fail the host's read of it,
    // so the device waits a while first.
    if (verdictSeen_ && (*answer)[4] == korrin::sim::kReadInfoCommand && options_.unplugAfterUpdateMs && !unplugAt_)
      unplugAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*options_.unplugAfterUpdateMs);
    return true;
  }

  const Options& options_;
  Bootloader& model_;
  int fd_ = -1;
  bool created_ = false;
  unsigned dataFrames_ = 0;
  bool verdictSeen_ = false;
  std::optional<std::chrono::steady_clock::time_point> unplugAt_;
  std::optional<std::chrono::steady_clock::time_point> startedAt_;
  std::optional<std::chrono::steady_clock::time_point> firstReportAt_;
  std::optional<std::chrono::steady_clock::time_point> firstDataAt_;
  std::chrono::steady_clock::time_point lastDataAt_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "korrin-sim-uhid: signalfd failed: %s\n", std::strerror(errno));
    return 1;
  }

  Bootloader model(options.bootloader);
  UhidDevice device(options, model);
  if (!device.Create()) return 1;

  bool failed = false;
  while (device.created()) {
    int timeout = -1;
    if (auto at = device.unplugAt()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        device.Destroy();
        break;
      }
      timeout = static_cast<int>(left);
    }
    pollfd fds[2] = {{device.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "korrin-sim-uhid: poll failed: %s\n", std::strerror(errno));
      failed = true;
      break;
    }
    if (fds[1].revents & POLLIN) {
      // Reports the host wrote before the signal still count: take what the
      // kernel holds for us before the device goes.
      pollfd pending{device.fd(), POLLIN, 0};
      while (device.created() && poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN))
        if (!device.HandleEvent()) {
          failed = true;
          break;
        }
      break;
    }
    if (fds[0].revents & POLLIN) {
      if (!device.HandleEvent()) {
        failed = true;
        break;
      }
    } else if (fds[0].revents & (POLLERR | POLLHUP)) {
      std::fprintf(stderr, "korrin-sim-uhid: /dev/uhid hung up\n");
      failed = true;
      break;
    }
  }
  device.Destroy();
  bool written = korrin::sim::WriteDeviceOutputs("korrin-sim-uhid", options, model, device.FirstReportMs(), device.DataSpanMs());
  close(signalFd);
  return failed || !written ? 1 : 0;
}
