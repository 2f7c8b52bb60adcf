#include "platform/hid/linux_backend.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace korrin::hid {
namespace {

// hidapi keeps its last global error in a shared string that hid_init and
// hid_open_path both rewrite, so those calls take turns.
std::mutex& HidapiGlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

// A read waits in slices of this length so that Cancel and Close are noticed
// quickly; hidapi offers no way to wake a read that waits in its own poll().
constexpr std::chrono::milliseconds kReadSlice{10};

// The kernel keeps at most 64 input reports per open hidraw node.
constexpr int kMaxDiscarded = 64;

// The name the process was started under, as glibc keeps it (argv[0] after
// its last '/'); empty when there is none.
std::string InvokedName() {
  const char* name = program_invocation_short_name;
  return name ? name : "";
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%.4X", static_cast<unsigned>(value));
  return text;
}

// The number in /dev/hidrawN, for ordering; nodes that do not look like that
// sort after all numbered ones.
long NodeNumber(const std::string& path) {
  static constexpr char kPrefix[] = "/dev/hidraw";
  if (path.rfind(kPrefix, 0) != 0) return -1;
  const char* digits = path.c_str() + sizeof kPrefix - 1;
  if (!*digits) return -1;
  char* end = nullptr;
  long number = std::strtol(digits, &end, 10);
  return *end ? -1 : number;
}

bool NodeOrder(const InterfaceRecord& a, const InterfaceRecord& b) {
  long na = NodeNumber(*a.path), nb = NodeNumber(*b.path);
  if ((na < 0) != (nb < 0)) return nb < 0;
  if (na != nb) return na < nb;
  return *a.path < *b.path;
}

// The bus types a programmer deals with, as the kernel numbers them in
// HID_ID: USB, Bluetooth, I2C and SPI. Virtual devices of other kinds are
// not listed.
bool ListedBus(unsigned bus) { return bus == 0x03 || bus == 0x05 || bus == 0x18 || bus == 0x1C; }

// Every hidraw node (of `vendor`, or of any vendor for 0), once each and in
// node order, read from udev directly. The list is made while devices come
// and go: any attribute of a device may vanish between the listing and its
// reading, and such a node is skipped (hidapi's own enumeration reads one
// of them without a check, and crashes the process when a device is pulled
// at that moment; enumerating exactly when a node goes makes that likely).
std::vector<InterfaceRecord> EnumerateNodes(std::uint16_t vendor) {
  std::vector<InterfaceRecord> records;
  udev* context = udev_new();
  if (!context) return records;
  udev_enumerate* enumeration = udev_enumerate_new(context);
  if (enumeration && udev_enumerate_add_match_subsystem(enumeration, "hidraw") >= 0 &&
      udev_enumerate_scan_devices(enumeration) >= 0) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
      const char* syspath = udev_list_entry_get_name(entry);
      udev_device* raw = syspath ? udev_device_new_from_syspath(context, syspath) : nullptr;
      if (!raw) continue;
      const char* node = udev_device_get_devnode(raw);
      // Owned by `raw`, not to be released on its own.
      udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
      const char* id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
      unsigned bus = 0, vendorId = 0, productId = 0;
      if (node && id && std::sscanf(id, "%x:%x:%x", &bus, &vendorId, &productId) == 3 && ListedBus(bus) &&
          vendorId <= 0xFFFF && productId <= 0xFFFF && (vendor == 0 || vendorId == vendor)) {
        std::uint16_t release = 0;
        // A device without a USB parent (uhid's, say) has no release number.
        if (bus == 0x03)
          if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device"))
            if (const char* bcd = udev_device_get_sysattr_value(usb, "bcdDevice"))
              release = static_cast<std::uint16_t>(std::strtoul(bcd, nullptr, 16));
        InterfaceRecord record;
        record.path = node;
        record.attributes =
            Attributes{static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId), release};
        records.push_back(std::move(record));
      }
      udev_device_unref(raw);
    }
  }
  if (enumeration) udev_enumerate_unref(enumeration);
  udev_unref(context);
  std::sort(records.begin(), records.end(), NodeOrder);
  return records;
}

// The process with a whole-file lock on the node `status` describes, as the
// kernel lists locks in /proc/locks: 0 when there is none, -1 when there is
// one but no process is named.
long NodeHolder(const struct stat& status) {
  std::ifstream locks("/proc/locks");
  std::string line;
  long found = 0;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:05:123 0 EOF"; a waiting request
    // has "->" after the number and holds nothing.
    std::istringstream fields(line);
    std::string number, type, mode, access, device;
    long pid = 0;
    if (!(fields >> number >> type) || type == "->") continue;
    if (!(fields >> mode >> access >> pid >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major != ::major(status.st_dev) || minor != ::minor(status.st_dev) || inode != status.st_ino) continue;
    if (pid > 0) return pid;
    found = -1;
  }
  return found;
}

// Why open(2) fails on a node, in words the operator can act on;
// `permissionDenied` is the front end's word for the one cause he can mend.
std::string ReasonForErrno(int error, const std::string& permissionDenied) {
  switch (error) {
    case EACCES:
    case EPERM:
      return permissionDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device (it was removed)";
    case EBUSY:
      return "the device is busy";
    default:
      return std::strerror(error);
  }
}

// The node's own descriptor, opened beside hidapi's (which hidapi keeps to
// itself): it carries the program's exclusive lock on the node, and without
// a monitor it is where the device's hang-up is seen. The descriptor, and so
// the lock, goes when the last owner lets go.
struct NodeLock {
  NodeLock(int descriptor, std::string node) : fd(descriptor), path(std::move(node)) {}
  ~NodeLock() { close(fd); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  const int fd;
  const std::string path;
  // The removal of this node has been delivered.
  std::atomic<bool> reported{false};
};

// The nodes open now, for the thread that watches them for hang-ups. Open
// interfaces share it with the backend, so a node closed after its backend
// is gone still finds it.
class OpenNodes {
 public:
  OpenNodes() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~OpenNodes() {
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  OpenNodes(const OpenNodes&) = delete;
  OpenNodes& operator=(const OpenNodes&) = delete;

  void Add(const std::shared_ptr<NodeLock>& node) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(nodes_, [](const auto& weak) { return weak.expired(); });
      nodes_.push_back(node);
    }
    Changed();
  }
  // The watcher holds the nodes while it waits on them; waking it makes it
  // let go of a closed one at once, which releases its lock.
  void Changed() const {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(wakeFd_, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t count;
    [[maybe_unused]] auto ignored = read(wakeFd_, &count, sizeof count);
  }
  int wakeFd() const { return wakeFd_; }
  std::vector<std::shared_ptr<NodeLock>> Current() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<NodeLock>> current;
    for (const auto& weak : nodes_)
      if (auto node = weak.lock(); node && !node->reported) current.push_back(std::move(node));
    return current;
  }

 private:
  const int wakeFd_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<NodeLock>> nodes_;
};

// The device behind an open node has gone when its node no longer exists
// or is another device's now.
bool NodeGone(const NodeLock& node) {
  struct stat open {}, named {};
  if (fstat(node.fd, &open) != 0) return true;
  if (stat(node.path.c_str(), &named) != 0) return errno == ENOENT || errno == ENODEV || errno == ENXIO;
  return named.st_rdev != open.st_rdev;
}

// One open hidraw node. All hidapi calls on one hid_device take turns: hidapi
// rewrites the device's error string in every read and write, so two calls at
// once would race on it. A read holds its turn for one slice at a time, and a
// waiting writer goes before the next slice, so a write never waits longer
// than a slice behind a long read.
class LinuxInterface final : public OpenInterface {
 public:
  LinuxInterface(hid_device* device, std::shared_ptr<NodeLock> lock, std::shared_ptr<OpenNodes> openNodes)
      : device_(device), lock_(std::move(lock)), openNodes_(std::move(openNodes)) {}
  ~LinuxInterface() override { Close(); }

  bool Write(ConstReport report) override {
    if (!Acquire(true)) return false;
    int written = hid_write(device_, report.data(), report.size());
    Release();
    return written == static_cast<int>(report.size());
  }

  ReadResult Read(Report into, std::chrono::milliseconds bound) override {
    const std::uint64_t generation = cancelGeneration_.load();
    const auto deadline = std::chrono::steady_clock::now() + std::max(bound, std::chrono::milliseconds{0});
    for (;;) {
      if (cancelGeneration_.load() != generation) return ReadResult::kFailed;
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto slice = std::clamp(remaining, std::chrono::milliseconds{0}, kReadSlice);
      if (!Acquire(false)) return ReadResult::kFailed;
      int count = hid_read_timeout(device_, into.data(), into.size(), static_cast<int>(slice.count()));
      Release();
      if (count < 0) return ReadResult::kFailed;
      if (count > 0) {
        std::fill(into.begin() + std::min<std::size_t>(count, into.size()), into.end(), std::uint8_t{0});
        return ReadResult::kOk;
      }
      if (remaining <= std::chrono::milliseconds{0}) return ReadResult::kTimeout;
    }
  }

  void Cancel() override { cancelGeneration_.fetch_add(1); }

  void DiscardInput() override {
    // Reads that do not wait, until the kernel's queue for this node is
    // empty; bounded, so that a device streaming reports cannot keep the
    // caller here.
    std::uint8_t scratch[kReportSize];
    for (int i = 0; i < kMaxDiscarded; ++i) {
      if (!Acquire(false)) return;
      const int count = hid_read_timeout(device_, scratch, sizeof scratch, 0);
      Release();
      if (count <= 0) return;
    }
  }

  void Close() override {
    hid_device* device = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      cancelGeneration_.fetch_add(1);
      turnFree_.wait(lock, [&] { return !busy_; });
      device = std::exchange(device_, nullptr);
    }
    if (device) hid_close(device);
    // hidapi's descriptor first: the lock stays until the device is no
    // longer ours in any way.
    lock_.reset();
    openNodes_->Changed();
  }

 private:
  bool Acquire(bool writer) {
    std::unique_lock lock(mutex_);
    if (writer) ++writersWaiting_;
    turnFree_.wait(lock, [&] { return closed_ || (!busy_ && (writer || writersWaiting_ == 0)); });
    if (writer) --writersWaiting_;
    if (closed_) {
      // A reader held back for this writer must re-check its condition.
      if (writer) turnFree_.notify_all();
      return false;
    }
    busy_ = true;
    return true;
  }

  void Release() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    turnFree_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turnFree_;
  hid_device* device_;
  std::shared_ptr<NodeLock> lock_;
  const std::shared_ptr<OpenNodes> openNodes_;
  bool busy_ = false;
  bool closed_ = false;
  int writersWaiting_ = 0;
  std::atomic<std::uint64_t> cancelGeneration_{0};
};

// Listens for hidraw removals on its own thread, and counts every hidraw node
// that appears or goes so that enumeration can tell when the list it has is
// still good. The thread sleeps in poll() on the monitor's socket and an
// eventfd that Stop writes, so stopping never waits for a device event.
//
// Where no monitor can be made, the same thread watches the open nodes
// instead: the kernel signals a hang-up on every open descriptor of a node
// whose device has gone, and the node's disappearance from /dev is checked
// on a slow tick as well (a static /dev, as in some containers, keeps the
// node, so the hang-up is the one that counts there).
class RemovalMonitor {
 public:
  using Sink = std::function<void(const std::string&)>;

  RemovalMonitor(std::string source, Sink diagnostics, std::shared_ptr<OpenNodes> openNodes)
      : source_(std::move(source)), diagnostics_(std::move(diagnostics)), openNodes_(std::move(openNodes)) {}
  // Must not run on the monitor thread, i.e. from inside a removal callback.
  ~RemovalMonitor() { SetCallback(nullptr); }

  void SetCallback(RemovalCallback callback) {
    bool start;
    {
      std::lock_guard lock(callbackMutex_);
      callback_ = std::move(callback);
      start = static_cast<bool>(callback_);
    }
    if (start)
      Start();
    else
      Stop();
  }

  // The number of hidraw nodes that appeared or went since some moment
  // before the monitor started listening, while it listens; nullopt when it
  // does not (never started, stopped, no monitor, or its socket failed), and
  // nothing may then be concluded from an unchanged count.
  std::optional<std::uint64_t> Changes() {
    std::lock_guard lock(sessionMutex_);
    if (!session_ || session_->stop || !session_->monitor || session_->ended) return std::nullopt;
    return changes_.load();
  }

 private:
  struct Session {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;  // null: watching the open nodes instead
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread thread;

    bool OnOwnThread() const { return std::this_thread::get_id() == thread.get_id(); }
    void Wake() const {
      std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = write(wakeFd, &one, sizeof one);
    }
    ~Session() {
      if (thread.joinable()) {
        if (OnOwnThread())
          thread.detach();
        else
          thread.join();
      }
      if (monitor) udev_monitor_unref(monitor);
      if (context) udev_unref(context);
      if (wakeFd >= 0) close(wakeFd);
    }
  };

  void Start() {
    std::unique_ptr<Session> finishing;
    {
      std::lock_guard lock(sessionMutex_);
      if (session_ && !session_->stop) return;
      if (session_ && session_->OnOwnThread()) {
        // A callback turned notifications off and on again: keep listening.
        session_->stop = false;
        return;
      }
      finishing = std::move(session_);
    }
    // A session stopped from inside its own callback ends once the callback
    // has returned; wait for that before listening again.
    finishing.reset();

    auto session = std::make_unique<Session>();
    std::string error;
    if (!OpenMonitor(*session, &error)) {
      if (session->monitor) udev_monitor_unref(std::exchange(session->monitor, nullptr));
      session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      const bool watching = session->wakeFd >= 0 && openNodes_->wakeFd() >= 0;
      Report(watching ? "removal of HID devices is noticed by the open node hanging up (" + error + ")"
                      : "removal of HID devices will not be noticed: " + error);
      if (!watching) return;
    }
    Session* raw = session.get();
    {
      std::lock_guard lock(sessionMutex_);
      if (session_) return;  // another thread started one meanwhile; ours is dropped
      // Whatever came and went before this session is unknown to it.
      changes_.fetch_add(1);
      session_ = std::move(session);
      raw->thread = std::thread([this, raw] {
        if (raw->monitor) {
          Run(*raw);
          if (raw->stop) return;
          // The socket failed for good: what is open is still watched.
          raw->ended = true;
          Report("removal of HID devices is noticed by the open node hanging up (the device event socket failed)");
        }
        WatchOpenNodes(*raw);
        raw->ended = true;
      });
    }
  }

  void Stop() {
    std::unique_ptr<Session> stopping;
    {
      std::lock_guard lock(sessionMutex_);
      if (!session_) return;
      session_->stop = true;
      // From inside a callback the thread cannot join itself; it leaves its
      // loop when the callback returns and is joined by the next Start or by
      // the destructor.
      if (session_->OnOwnThread()) return;
      stopping = std::move(session_);
    }
    stopping->Wake();
    stopping.reset();  // joins
  }

  bool OpenMonitor(Session& session, std::string* error) const {
    std::string source = source_.empty() ? DefaultMonitorSource() : source_;
    if (source == "none") {
      *error = "device events are turned off";
      return false;
    }
    session.context = udev_new();
    if (!session.context) {
      *error = std::string("udev_new failed: ") + std::strerror(errno);
      return false;
    }
    session.monitor = udev_monitor_new_from_netlink(session.context, source.c_str());
    if (!session.monitor) {
      *error = "cannot listen to the \"" + source + "\" device events: " + std::strerror(errno ? errno : EINVAL);
      return false;
    }
    int result = udev_monitor_filter_add_match_subsystem_devtype(session.monitor, "hidraw", nullptr);
    if (result >= 0) result = udev_monitor_enable_receiving(session.monitor);
    if (result < 0) {
      *error = "cannot listen to the \"" + source + "\" device events: " + std::strerror(-result);
      return false;
    }
    session.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session.wakeFd < 0) {
      *error = std::string("eventfd failed: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  void Run(Session& session) {
    pollfd fds[2] = {{udev_monitor_get_fd(session.monitor), POLLIN, 0}, {session.wakeFd, POLLIN, 0}};
    while (!session.stop) {
      int ready = poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* device = udev_monitor_receive_device(session.monitor);
      // Nothing received may be an event the socket dropped (its buffer
      // overflowed): count it as a change, so the next scan looks again.
      changes_.fetch_add(1);
      if (!device) continue;
      const char* action = udev_device_get_action(device);
      const char* node = udev_device_get_devnode(device);
      std::string path = node ? node : "";
      bool removed = action && std::strcmp(action, "remove") == 0 && !path.empty();
      udev_device_unref(device);
      if (removed) Deliver(path);
    }
  }

  void WatchOpenNodes(Session& session) {
    while (!session.stop) {
      std::vector<std::shared_ptr<NodeLock>> nodes = openNodes_->Current();
      std::vector<pollfd> fds = {{session.wakeFd, POLLIN, 0}, {openNodes_->wakeFd(), POLLIN, 0}};
      // No events asked for: a node with input queued is always readable,
      // and only the hang-up (which poll always reports) matters here.
      for (const auto& node : nodes) fds.push_back({node->fd, 0, 0});
      const int timeout = nodes.empty() ? -1 : static_cast<int>(kHangupCheckInterval.count());
      const int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && fds[0].revents) return;
      if (ready > 0 && fds[1].revents) openNodes_->Drain();
      std::vector<std::string> gone;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool hungUp = ready > 0 && (fds[i + 2].revents & (POLLERR | POLLHUP | POLLNVAL));
        if ((hungUp || NodeGone(*nodes[i])) && !nodes[i]->reported.exchange(true)) gone.push_back(nodes[i]->path);
      }
      // A node closed meanwhile must not stay open (and locked) here.
      nodes.clear();
      for (const auto& path : gone) Deliver(path);
    }
  }

  // Once per monitor: which source notices removals, when it is not the
  // monitor.
  void Report(const std::string& line) {
    {
      std::lock_guard lock(sessionMutex_);
      if (std::exchange(reportedFailure_, true)) return;
    }
    diagnostics_(line);
  }

  void Deliver(const std::string& path) {
    // Held across the call so that once SetCallback(nullptr) returns on
    // another thread the old callback is never entered again. Recursive, so
    // a callback may itself change the callback.
    std::lock_guard lock(callbackMutex_);
    if (callback_) callback_(path);
  }

  const std::string source_;
  const Sink diagnostics_;
  const std::shared_ptr<OpenNodes> openNodes_;
  std::recursive_mutex callbackMutex_;
  RemovalCallback callback_;
  std::mutex sessionMutex_;
  std::unique_ptr<Session> session_;
  std::atomic<std::uint64_t> changes_{0};
  bool reportedFailure_ = false;
};

class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(LinuxBackendOptions options)
      : noticeVendor_(options.noticeVendor),
        permissionDenied_(options.permissionAdvice.empty() ? "permission denied"
                                                            : "permission denied: " + options.permissionAdvice),
        diagnostics_(Named(options.programName.empty() ? InvokedName() : options.programName,
                           options.diagnostics ? std::move(options.diagnostics) : WriteToStandardError)),
        port_(std::move(options.port)),
        listNodes_(options.listNodes ? std::move(options.listNodes) : [] { return EnumerateNodes(0); }),
        now_(options.now ? std::move(options.now) : [] { return std::chrono::steady_clock::now(); }),
        openNodes_(std::make_shared<OpenNodes>()),
        monitor_(std::move(options.monitorSource), diagnostics_, openNodes_) {
    std::lock_guard lock(HidapiGlobalMutex());
    hid_init();
  }

  std::vector<InterfaceRecord> Enumerate() override {
    // Read before listing: a node that comes while the list is made counts
    // as a change, and the next call lists again.
    const std::optional<std::uint64_t> changes = monitor_.Changes();
    const auto now = now_();
    {
      std::lock_guard lock(mutex_);
      if (listed_ && changes && *changes == listedChanges_ && now - listedAt_ < kFullEnumerationInterval)
        return *listed_;
    }
    std::vector<InterfaceRecord> records = listNodes_();
    std::erase_if(records, [](const InterfaceRecord& record) { return !record.path || !record.attributes; });
    if (port_)
      std::erase_if(records, [&](const InterfaceRecord& record) { return PhysicalPort(*record.path) != *port_; });
    std::lock_guard lock(mutex_);
    for (const auto& record : records) lastSeen_[*record.path] = *record.attributes;
    // A node that has gone may come back held by someone else: that is
    // worth saying again.
    std::erase_if(inUseNoticed_, [&](const std::string& path) {
      return std::none_of(records.begin(), records.end(), [&](const auto& record) { return *record.path == path; });
    });
    listed_ = records;
    listedChanges_ = changes.value_or(0);
    listedAt_ = now;
    return records;
  }

  std::shared_ptr<OpenInterface> Open(const std::string& path, std::string* error) override {
    hid_device* device = nullptr;
    std::string hidapiError;
    // hidapi 0.13 corrupts its heap when hid_open_path opens something that
    // is not a hidraw node (it frees the device and then writes its error
    // into it), so nothing else is handed to it.
    if (std::string reason = WhyNotHidraw(path); !reason.empty()) {
      if (error) *error = "cannot open " + path + ": " + reason;
      Notice(path, reason);
      return nullptr;
    }
    // A node another program holds is left alone entirely, not even opened:
    // opening it would start the device's input for nothing.
    {
      struct stat status {};
      if (stat(path.c_str(), &status) == 0)
        if (const long holder = NodeHolder(status); holder != 0) return InUse(path, holder, error);
    }
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      const std::string reason = ReasonForErrno(errno, permissionDenied_);
      if (error) *error = "cannot open " + path + ": " + reason;
      Notice(path, reason);
      return nullptr;
    }
    auto lock = std::make_shared<NodeLock>(fd, path);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      if (why == EWOULDBLOCK) {
        // Taken since the look at the kernel's list of locks.
        struct stat status {};
        const long holder = fstat(fd, &status) == 0 ? NodeHolder(status) : 0;
        return InUse(path, holder != 0 ? holder : -1, error);
      }
      const std::string reason = std::string("cannot lock it: ") + std::strerror(why);
      if (error) *error = "cannot open " + path + ": " + reason;
      Notice(path, reason);
      return nullptr;
    }
    {
      std::lock_guard guard(HidapiGlobalMutex());
      device = hid_open_path(path.c_str());
      if (!device) {
        const wchar_t* text = hid_error(nullptr);
        if (text) hidapiError = Narrow(text);
      }
    }
    if (device) {
      {
        std::lock_guard guard(mutex_);
        inUseNoticed_.erase(path);
      }
      openNodes_->Add(lock);
      return std::make_shared<LinuxInterface>(device, std::move(lock), openNodes_);
    }
    lock.reset();

    std::string reason = WhyOpenFails(path, hidapiError);
    if (error) *error = "cannot open " + path + ": " + reason;
    Notice(path, reason);
    return nullptr;
  }

  void SetRemovalCallback(RemovalCallback callback) override { monitor_.SetCallback(std::move(callback)); }

 private:
  static void WriteToStandardError(const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] auto ignored = write(STDERR_FILENO, text.data(), text.size());
  }

  // Every line of this backend begins with the program's name, as a command
  // line tool's messages do, so that it can be told apart on a shared stream.
  static std::function<void(const std::string&)> Named(std::string name,
                                                      std::function<void(const std::string&)> sink) {
    if (name.empty()) return sink;
    return [prefix = name + ": ", sink = std::move(sink)](const std::string& line) { sink(prefix + line); };
  }

  static std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return narrow;
  }

  // Empty when `path` is a hidraw character device this process may open,
  // else the reason.
  std::string WhyNotHidraw(const std::string& path) const {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return ReasonForErrno(errno, permissionDenied_);
    // Permission first: it is the one cause an operator can mend himself.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
      return ReasonForErrno(errno, permissionDenied_);
    if (!S_ISCHR(status.st_mode)) return "not a HID device (no hidraw node)";
    std::string link = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                       std::to_string(minor(status.st_rdev)) + "/subsystem";
    char target[256];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "not a HID device (no hidraw node)";
    target[length] = '\0';
    const char* name = std::strrchr(target, '/');
    if (std::strcmp(name ? name + 1 : target, "hidraw") != 0) return "not a HID device (no hidraw node)";
    return {};
  }

  // hidapi's own message does not keep errno, so ask the system again: the
  // answer names the cause rather than the library call that met it.
  std::string WhyOpenFails(const std::string& path, const std::string& hidapiError) const {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ReasonForErrno(errno, permissionDenied_);
    close(fd);
    return "not a HID device" + (hidapiError.empty() ? std::string() : " (" + hidapiError + ")");
  }

  // udevd applies the rule's permissions a moment after the kernel has made
  // the node, and a scan in between meets a node that only root may open.
  // That is no reason to send the operator off to install the rule: the
  // notice waits until udevd has dealt with the device. Without udevd
  // nothing will change, so there is nothing to wait for.
  static bool UdevStillSettingUp(const std::string& path) {
    if (access("/run/udev/control", F_OK) != 0) return false;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    udev* context = udev_new();
    if (!context) return false;
    udev_device* device = udev_device_new_from_devnum(context, 'c', status.st_rdev);
    const bool settingUp = device && !udev_device_get_is_initialized(device);
    if (device) udev_device_unref(device);
    udev_unref(context);
    return settingUp;
  }

  void Notice(const std::string& path, const std::string& reason) {
    std::optional<Attributes> attributes;
    {
      std::lock_guard lock(mutex_);
      if (auto it = lastSeen_.find(path); it != lastSeen_.end()) attributes = it->second;
      if (noticeVendor_ && (!attributes || attributes->vendorId != *noticeVendor_)) return;
      if (noticed_.count(path)) return;
    }
    // A listed node whose device the kernel no longer has was unplugged
    // between the list and the open (a scan that the removal itself set
    // off often lists it once more): its removal is the news, not this.
    if (attributes && access(("/sys/class/hidraw/" + path.substr(path.rfind('/') + 1)).c_str(), F_OK) != 0) return;
    if (UdevStillSettingUp(path)) return;
    {
      std::lock_guard lock(mutex_);
      if (!noticed_.insert(path).second) return;
    }
    std::string line = "found HID device " + path;
    if (attributes)
      line += " (vendor " + Hex4(attributes->vendorId) + ", product " + Hex4(attributes->productId) + ")";
    line += " but cannot open it: " + reason;
    diagnostics_(line);
  }

  // A node another process holds: the open fails, and the operator hears of
  // it once per node (until the node goes), since the scan retries it on
  // every tick.
  std::shared_ptr<OpenInterface> InUse(const std::string& path, long holder, std::string* error) {
    const std::string reason =
        holder > 0 ? "in use by process " + std::to_string(holder) : std::string("in use by another program");
    if (error) *error = "cannot open " + path + ": " + reason;
    std::optional<Attributes> attributes;
    {
      std::lock_guard lock(mutex_);
      if (auto it = lastSeen_.find(path); it != lastSeen_.end()) attributes = it->second;
      if (noticeVendor_ && (!attributes || attributes->vendorId != *noticeVendor_)) return nullptr;
      if (!inUseNoticed_.insert(path).second) return nullptr;
    }
    std::string line = "HID device " + path;
    if (attributes)
      line += " (vendor " + Hex4(attributes->vendorId) + ", product " + Hex4(attributes->productId) + ")";
    line += " is " + reason + "; leaving it alone";
    diagnostics_(line);
    return nullptr;
  }

  const std::optional<std::uint16_t> noticeVendor_;
  const std::string permissionDenied_;
  const std::function<void(const std::string&)> diagnostics_;
  const std::optional<std::string> port_;
  const std::function<std::vector<InterfaceRecord>()> listNodes_;
  const std::function<std::chrono::steady_clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Attributes> lastSeen_;
  std::set<std::string> noticed_;
  std::set<std::string> inUseNoticed_;
  // The last full list, what the monitor had counted when it was made, and
  // when.
  std::optional<std::vector<InterfaceRecord>> listed_;
  std::uint64_t listedChanges_ = 0;
  std::chrono::steady_clock::time_point listedAt_;
  const std::shared_ptr<OpenNodes> openNodes_;
  // Last: its thread calls into the members above until it is stopped.
  RemovalMonitor monitor_;
};

}  // namespace

std::string PhysicalPort(const std::string& node) {
  const auto slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line.rfind("HID_PHYS=", 0) != 0) continue;
    std::string phys = line.substr(9);
    // The interface suffix: "/input" and its number.
    const auto input = phys.rfind("/input");
    if (input != std::string::npos && input + 6 < phys.size() &&
        phys.find_first_not_of("0123456789", input + 6) == std::string::npos)
      phys.erase(input);
    return phys;
  }
  return {};
}

std::vector<PresentInterface> ListPresent(std::uint16_t vendor) {
  const std::vector<InterfaceRecord> records = EnumerateNodes(vendor);
  std::vector<PresentInterface> present;
  for (const auto& record : records) {
    PresentInterface item;
    item.node = *record.path;
    item.port = PhysicalPort(item.node);
    item.attributes = *record.attributes;
    struct stat status {};
    if (stat(item.node.c_str(), &status) == 0) item.holder = NodeHolder(status);
    present.push_back(std::move(item));
  }
  return present;
}

std::string DefaultMonitorSource() { return access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel"; }

std::shared_ptr<Backend> MakeLinuxBackend(LinuxBackendOptions options) {
  return std::make_shared<LinuxBackend>(std::move(options));
}

}  // namespace korrin::hid
