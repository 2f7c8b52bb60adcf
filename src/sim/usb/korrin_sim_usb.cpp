// korrin-sim-usb: presents the simulated bootloader as a USB HID device on a
// USB device controller of this machine (in practice dummy_hcd, whose host
// side is the same machine), through a configfs gadget with one FunctionFS
// function. The host side then runs usbcore, usbhid and hidraw exactly as
// for a device plugged into a port: a real version number and serial, a
// real physical path, packets, flow control and USB disconnects.
//
// FunctionFS leaves the whole HID function to this program: the interface
// and HID class descriptors, the report descriptor on ep0, and the reports on
// an interrupt IN and an interrupt OUT endpoint. A report is 4096 bytes: 4
// packets at high speed, 64 at full speed.
//
// While this program has no read pending on the OUT endpoint the controller
// NAKs, so the host's write waits (up to usbhid's 5 s); the faults below that
// slow the device therefore slow the host and lose nothing, until a stall
// outlasts that timeout.
//
// Standard output gets lines for the scripts that drive it:
//   started                   the host has configured the device
//   receiving                 the first data frame of the run has arrived
//   unplugged                 the device has been disconnected
//   summary reports=N data_frames=N verdicts=ok,failed protocol_errors=N
//           first_report_ms=N data_span_ms=N
// first_report_ms is from the host configuring the device to the first
// report it wrote; data_span_ms from the first to the last data frame
// received; -1 when there was none.
// Exit status: 0 after a clean end, 1 when the gadget fails, 2 for wrong
// arguments. Needs root, configfs mounted (it mounts it if not) and the
// modules libcomposite and usb_f_fs.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/bootloader.h"
#include "sim/device_cli.h"
#include "sim/report_descriptor.h"

namespace {

using korrin::sim::Bootloader;
using korrin::sim::kReportSize;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kGadgets[] = "/sys/kernel/config/usb_gadget";

struct Options : korrin::sim::DeviceOptions {
  std::string udc = "dummy_udc.0";
  bool highSpeed = true;
  // One 64-byte packet per millisecond each way, as a full-speed bus moves
  // them; dummy_hcd itself moves a whole report in a few milliseconds.
  bool pace = false;
  std::string serial;
  std::string productName = "Korrin simulated bootloader";
  unsigned readIntervalMs = 0;
  unsigned answerDelayMs = 0;
  std::optional<unsigned> stallAtData;
  unsigned stallMs = 0;
};

const char kUsage[] =
    "usage: korrin-sim-usb [options]\n"
    "Presents the simulated bootloader as a USB HID device on a USB device\n"
    "controller until SIGINT or SIGTERM, or until it unplugs itself as asked.\n"
    "  --udc NAME                                the device controller (default dummy_udc.0)\n"
    "  --speed high|full                         bus speed (default high)\n"
    "  --pace                                    full speed: one 64-byte packet per ms each way\n"
    "  --vendor HEX --product HEX --version HEX   identity (default 16D0 0001 0100)\n"
    "  --serial TEXT                             serial number string (default from the pid)\n"
    "  --bootloader M.N --firmware M.N           versions the device reports\n"
    "  --negative-verdict                        every CRC verdict fails\n"
    "  --silent                                  answer nothing\n"
    "  --read-interval MS                        take at most one report per MS ms\n"
    "  --answer-delay MS                         send each answer MS ms late\n"
    "  --stall-at-data N --stall-ms MS           after data frame N take no report for MS ms\n"
    "  --unplug-at-data N                        disconnect when data frame N arrives\n"
    "  --unplug-after-update MS                  disconnect MS ms after the version answer\n"
    "                                            that follows a CRC verdict\n"
"  --input-report-size N                     input reports of N bytes (default 4096)\n"
    "  --capture FILE                            write every report exchanged at the end\n"
    "  --payload FILE                            write the payload received at the end\n";

bool ParseOptions(int argc, char** argv, Options* options) {
  auto own = [options](korrin::sim::DeviceArgs& args) {
    const std::string_view arg = args.arg();
    if (arg == "--pace") {
      options->pace = true;
    } else if (arg == "--udc" || arg == "--serial") {
      auto text = args.Value();
      if (!text || text->empty() || text->size() > 120 || text->find('\n') != std::string_view::npos)
        args.Fail("needs a text of 1 to 120 bytes on one line");
      else
        (arg == "--udc" ? options->udc : options->serial) = *text;
    } else if (arg == "--speed") {
      auto text = args.Value();
      if (text == "high")
        options->highSpeed = true;
      else if (text == "full")
        options->highSpeed = false;
      else
        args.Fail("needs high or full");
    } else if (arg == "--read-interval" || arg == "--answer-delay" || arg == "--stall-at-data" ||
               arg == "--stall-ms") {
      auto number = args.Number(10, 1000000);
      if (!number) return args.Fail("needs a number"), true;
      const auto n = static_cast<unsigned>(*number);
      if (arg == "--read-interval")
        options->readIntervalMs = n;
      else if (arg == "--answer-delay")
        options->answerDelayMs = n;
      else if (arg == "--stall-at-data")
        options->stallAtData = n;
      else
        options->stallMs = n;
    } else {
      return false;
    }
    return true;
  };
  if (!korrin::sim::ParseDeviceOptions(argc, argv, "korrin-sim-usb", kUsage, options, own)) return false;
  if (options->pace && options->highSpeed) {
    std::fprintf(stderr, "korrin-sim-usb: --pace holds a full-speed bus; add --speed full\n%s", kUsage);
    return false;
  }
  return true;
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool WriteFile(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "korrin-sim-usb: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  ssize_t written = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "korrin-sim-usb: writing %s failed: %s\n", path.c_str(),
                 written < 0 ? std::strerror(error) : "short write");
    return false;
  }
  return true;
}

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "korrin-sim-usb: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

void PutLe16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The HID class descriptor: it names the report descriptor and its length,
// which usbhid then asks for on ep0.
std::vector<std::uint8_t> HidDescriptor(std::size_t reportDescriptorSize) {
  std::vector<std::uint8_t> d = {9, 0x21, 0x11, 0x01, 0, 1, 0x22};
  PutLe16(d, reportDescriptorSize);
  return d;
}

// One speed's set: the interface, its HID descriptor, interrupt IN 0x81 and
// OUT 0x02, polled every (micro)frame.
void PutDescriptorSet(std::vector<std::uint8_t>& out, unsigned packetSize, std::size_t reportDescriptorSize) {
  const std::uint8_t interface[] = {9, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 1};
  out.insert(out.end(), std::begin(interface), std::end(interface));
  auto hid = HidDescriptor(reportDescriptorSize);
  out.insert(out.end(), hid.begin(), hid.end());
  for (std::uint8_t address : {std::uint8_t{0x81}, std::uint8_t{0x02}}) {
    out.insert(out.end(), {7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT});
    PutLe16(out, packetSize);
    out.push_back(1);
  }
}

std::vector<std::uint8_t> FunctionDescriptors(std::size_t reportDescriptorSize) {
  std::vector<std::uint8_t> sets;
  PutDescriptorSet(sets, 64, reportDescriptorSize);
  PutDescriptorSet(sets, 1024, reportDescriptorSize);
  std::vector<std::uint8_t> blob;
  PutLe32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  PutLe32(blob, static_cast<std::uint32_t>(12 + 8 + sets.size()));
  PutLe32(blob, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  PutLe32(blob, 4);  // full-speed descriptors
  PutLe32(blob, 4);  // high-speed descriptors
  blob.insert(blob.end(), sets.begin(), sets.end());
  return blob;
}

std::vector<std::uint8_t> FunctionStrings() {
  const std::string_view name = "Korrin bootloader";
  std::vector<std::uint8_t> blob;
  PutLe32(blob, FUNCTIONFS_STRINGS_MAGIC);
  PutLe32(blob, static_cast<std::uint32_t>(16 + 2 + name.size() + 1));
  PutLe32(blob, 1);  // strings
  PutLe32(blob, 1);  // languages
  PutLe16(blob, 0x0409);
  blob.insert(blob.end(), name.begin(), name.end());
  blob.push_back(0);
  return blob;
}

std::atomic<bool> gStop{false};
// The gadget's UDC file, open for the signal handler: unbinding is what ends
// a read that waits on an endpoint.
std::atomic<int> gUdcFd{-1};

void OnSignal(int) {
  gStop = true;
  int fd = gUdcFd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto ignored = write(fd, "\n", 1);
  }
}

class UsbGadget {
 public:
  UsbGadget(const Options& options, Bootloader& model) : options_(options), model_(model) {
    name_ = "korrin-" + std::to_string(getpid());
    dir_ = std::string(kGadgets) + "/" + name_;
    mountPoint_ = "/dev/ffs-" + name_;
  }
  ~UsbGadget() { TearDown(); }

  bool SetUp() {
    if (access(kGadgets, F_OK) != 0 && mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0 &&
        errno != EBUSY) {
      std::fprintf(stderr, "korrin-sim-usb: cannot mount configfs: %s\n", std::strerror(errno));
      return false;
    }
    char hex[8];
    auto h = [&](unsigned v) {
      std::snprintf(hex, sizeof hex, "0x%04X", v);
      return std::string(hex);
    };
    const std::string serial = options_.serial.empty() ? "KSIM" + std::to_string(getpid()) : options_.serial;
    made_ = true;
    if (!MakeDir(dir_) || !WriteFile(dir_ + "/idVendor", h(options_.vendor)) ||
        !WriteFile(dir_ + "/idProduct", h(options_.product)) || !WriteFile(dir_ + "/bcdDevice", h(options_.version)) ||
        !WriteFile(dir_ + "/bcdUSB", "0x0200") ||
        !WriteFile(dir_ + "/max_speed", options_.highSpeed ? "high-speed" : "full-speed") ||
        !MakeDir(dir_ + "/strings/0x409") || !WriteFile(dir_ + "/strings/0x409/serialnumber", serial) ||
        !WriteFile(dir_ + "/strings/0x409/manufacturer", "Korrin") ||
        !WriteFile(dir_ + "/strings/0x409/product", options_.productName) || !MakeDir(dir_ + "/configs/c.1") ||
        !MakeDir(dir_ + "/configs/c.1/strings/0x409") ||
        !WriteFile(dir_ + "/configs/c.1/strings/0x409/configuration", "bootloader") ||
        !WriteFile(dir_ + "/configs/c.1/MaxPower", "100") || !MakeDir(dir_ + "/functions/ffs." + name_))
      return false;
    if (symlink((dir_ + "/functions/ffs." + name_).c_str(), (dir_ + "/configs/c.1/ffs." + name_).c_str()) != 0) {
      std::fprintf(stderr, "korrin-sim-usb: cannot link the function: %s\n", std::strerror(errno));
      return false;
    }
    if (!MakeDir(mountPoint_)) return false;
    if (mount(name_.c_str(), mountPoint_.c_str(), "functionfs", 0, nullptr) != 0) {
      std::fprintf(stderr, "korrin-sim-usb: cannot mount functionfs: %s\n", std::strerror(errno));
      return false;
    }
    mounted_ = true;
    ep0_ = open((mountPoint_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
      std::fprintf(stderr, "korrin-sim-usb: cannot open ep0: %s\n", std::strerror(errno));
      return false;
    }
    for (const auto& blob : {FunctionDescriptors(descriptor_.size()), FunctionStrings()}) {
      if (write(ep0_, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) {
        std::fprintf(stderr, "korrin-sim-usb: ep0 refused the descriptors: %s\n", std::strerror(errno));
        return false;
      }
    }
    in_ = open((mountPoint_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    out_ = open((mountPoint_ + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (in_ < 0 || out_ < 0) {
      std::fprintf(stderr, "korrin-sim-usb: cannot open the endpoints: %s\n", std::strerror(errno));
      return false;
    }
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
      std::fprintf(stderr, "korrin-sim-usb: eventfd failed: %s\n", std::strerror(errno));
      return false;
    }
    control_ = std::thread([this] { Control(); });
    gUdcFd = open((dir_ + "/UDC").c_str(), O_WRONLY | O_CLOEXEC);
    return Plug();
  }

  bool Plug() {
    if (!WriteFile(dir_ + "/UDC", options_.udc)) return false;
    bound_ = true;
    return true;
  }

  void Unplug() {
    if (!bound_) return;
    bound_ = false;
    // After a signal its handler has unbound the gadget already.
    if (gStop || WriteFile(dir_ + "/UDC", "\n")) Say("unplugged");
  }

  // Serves reports until the device is unplugged or a signal comes. False
  // when an endpoint fails other than by the disconnect.
  bool Serve() {
    std::vector<std::uint8_t> report(kReportSize);
    std::optional<Clock::time_point> lastRead;
    const auto packetTime = milliseconds(options_.pace ? kReportSize / 64 : 0);
    const auto readInterval = std::max(packetTime, milliseconds(options_.readIntervalMs));
    while (!gStop && bound_) {
      if (lastRead) std::this_thread::sleep_until(*lastRead + readInterval);
      if (gStop) break;
      // Exactly one report: usbhid sends no zero-length packet after a
      // report that fills its last packet, so a longer read would join two.
      ssize_t got = read(out_, report.data(), report.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        if (gStop || errno == ESHUTDOWN) break;
        std::fprintf(stderr, "korrin-sim-usb: reading the OUT endpoint failed: %s\n", std::strerror(errno));
        return false;
      }
      lastRead = Clock::now();
      if (!Output(std::span<const std::uint8_t>(report.data(), static_cast<std::size_t>(got)))) return false;
    }
    return true;
  }

  void TearDown() {
    if (!made_) return;
    made_ = false;
    if (bound_) Unplug();
    if (int fd = gUdcFd.exchange(-1); fd >= 0) close(fd);
    if (control_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = write(wake_, &one, sizeof one);
      control_.join();
    }
    for (int* fd : {&in_, &out_, &ep0_, &wake_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    if (mounted_) umount(mountPoint_.c_str());
    rmdir(mountPoint_.c_str());
    unlink((dir_ + "/configs/c.1/ffs." + name_).c_str());
    rmdir((dir_ + "/configs/c.1/strings/0x409").c_str());
    rmdir((dir_ + "/configs/c.1").c_str());
    rmdir((dir_ + "/functions/ffs." + name_).c_str());
    rmdir((dir_ + "/strings/0x409").c_str());
    rmdir(dir_.c_str());
  }

  long FirstReportMs() const {
    std::lock_guard lock(mutex_);
    if (!enabledAt_ || !firstReportAt_) return -1;
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(*firstReportAt_ - *enabledAt_).count());
  }
  long DataSpanMs() const {
    if (!firstDataAt_) return -1;
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(lastDataAt_ - *firstDataAt_).count());
  }

 private:
  // ep0: the host's control requests, on a thread of their own because the
  // main loop sits in endpoint reads.
  void Control() {
    usb_functionfs_event events[4];
    for (;;) {
      // A close would not end a read another thread waits in: the end of the
      // run comes through the wake-up descriptor instead.
      pollfd fds[2] = {{ep0_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) {
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
        continue;
      }
      ssize_t got = read(ep0_, events, sizeof events);
      if (got < 0) {
        if (errno == EINTR) continue;
        return;  // closed at the end, or the function is gone
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
        switch (events[i].type) {
          case FUNCTIONFS_ENABLE: {
            std::lock_guard lock(mutex_);
            enabledAt_ = Clock::now();
            Say("started");
            break;
          }
          case FUNCTIONFS_SETUP:
            Setup(events[i].u.setup);
            break;
          default:
            break;
        }
      }
    }
  }

  void Setup(const usb_ctrlrequest& request) {
    const unsigned length = request.wLength;
    const bool in = request.bRequestType & USB_DIR_IN;
    const unsigned type = request.bRequestType & USB_TYPE_MASK;
    if (in && type == USB_TYPE_STANDARD && request.bRequest == USB_REQ_GET_DESCRIPTOR) {
      const unsigned kind = request.wValue >> 8;
      std::vector<std::uint8_t> answer;
      if (kind == 0x22)
        answer = descriptor_;
      else if (kind == 0x21)
        answer = HidDescriptor(descriptor_.size());
      if (!answer.empty()) {
        answer.resize(std::min<std::size_t>(answer.size(), length));
        [[maybe_unused]] auto ignored = write(ep0_, answer.data(), answer.size());
        return;
      }
    }
    if (!in && type == USB_TYPE_CLASS && request.bRequest == 0x0A) {  // SET_IDLE: nothing to hold back
      [[maybe_unused]] auto ignored = read(ep0_, nullptr, 0);
      return;
    }
    // Anything else stalls: a read for a request that expects data from us,
    // a write for one that brings data.
    char none = 0;
    if (in) {
      [[maybe_unused]] auto ignored = read(ep0_, &none, 0);
    } else {
      [[maybe_unused]] auto ignored = write(ep0_, &none, 0);
    }
  }

  bool Output(std::span<const std::uint8_t> report) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (!firstReportAt_) firstReportAt_ = now;
    }
    bool isData = !report.empty() && report[0] == korrin::sim::kDataReportId;
    if (isData) {
      if (!firstDataAt_) firstDataAt_ = now;
      lastDataAt_ = now;
      if (++dataFrames_ == 1) Say("receiving");
      if (options_.unplugAtData && dataFrames_ == *options_.unplugAtData) {
        Unplug();
        return true;
      }
    }
    const std::size_t verdictsBefore = model_.Verdicts().size();
    auto answer = model_.HandleOutputReport(report);
    if (model_.Verdicts().size() > verdictsBefore) verdictSeen_ = true;
    if (isData && options_.stallAtData && dataFrames_ == *options_.stallAtData) {
      Say("stalling");
      std::this_thread::sleep_for(milliseconds(options_.stallMs));
    }
    if (!answer) return true;
    const std::size_t size = options_.inputReportSize;
    std::this_thread::sleep_for(milliseconds(options_.answerDelayMs + (options_.pace ? (size + 63) / 64 : 0)));
    if (gStop) return true;
    // A short input report is the answer's first bytes.
    ssize_t written = write(in_, answer->data(), size);
    if (written != static_cast<ssize_t>(size)) {
      if (gStop || errno == ESHUTDOWN) return true;
      std::fprintf(stderr, "korrin-sim-usb: writing the IN endpoint failed: %s\n",
                   written < 0 ? std::strerror(errno) : "short write");
      return false;
    }
    // The host reads the versions once more after the verdict; that answer
    // ends the update. Unplugging at once could fail the host's read of it.
    if (verdictSeen_ && (*answer)[4] == korrin::sim::kReadInfoCommand && options_.unplugAfterUpdateMs) {
      std::this_thread::sleep_for(milliseconds(*options_.unplugAfterUpdateMs));
      Unplug();
    }
    return true;
  }

  const Options& options_;
  const std::vector<std::uint8_t> descriptor_ = korrin::sim::ReportDescriptorWithInput(options_.inputReportSize);
  Bootloader& model_;
  std::string name_, dir_, mountPoint_;
  bool made_ = false, mounted_ = false, bound_ = false;
  int ep0_ = -1, in_ = -1, out_ = -1, wake_ = -1;
  std::thread control_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> enabledAt_, firstReportAt_;
  std::optional<Clock::time_point> firstDataAt_;
  Clock::time_point lastDataAt_;
  unsigned dataFrames_ = 0;
  bool verdictSeen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  // No SA_RESTART: a signal must end a read that waits on an endpoint.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Bootloader model(options.bootloader);
  bool failed = false;
  long firstReportMs = -1, dataSpanMs = -1;
  {
    UsbGadget gadget(options, model);
    failed = !gadget.SetUp() || !gadget.Serve();
    gadget.TearDown();
    firstReportMs = gadget.FirstReportMs();
    dataSpanMs = gadget.DataSpanMs();
  }
  bool written = korrin::sim::WriteDeviceOutputs("korrin-sim-usb", options, model, firstReportMs, dataSpanMs);
  return failed || !written ? 1 : 0;
}
