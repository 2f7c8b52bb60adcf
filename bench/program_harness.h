// What the program benchmarks share, beyond the tests' support code (the
// main window, the gated bus, the scratch folder, the process's figures):
// the largest image, a sink interface that takes every report, the process's
// CPU clock and the main that the benchmarks need.
#pragma once

#include <time.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "image/image.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/window/event_loop_qt.h"
#include "platform/window/qt_view.h"
#include "platform/window/window.h"
#include "programming/transfer.h"
#include "protocol/frames.h"
#include "protocol/hid_comm.h"
#include "sim/device.h"
#include "sim/hid_backend.h"
#include "sim/image_gen.h"
#include "sim/virtual_clock.h"
#include "ui/korrin_hid_dlg.h"
#include "../tests/support/gate_backend.h"
#include "../tests/support/process_footprint.h"
#include "../tests/support/process_state.h"
#include "../tests/support/program_window.h"
#include "../tests/support/scratch_dir.h"

namespace korrin::bench {

namespace sim = korrin::sim;
using Steady = std::chrono::steady_clock;

inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

using korrin::testing::StatusKiB;

// Where the benchmarks write their images; removed when the process ends.
inline std::string BenchDir() {
  static const korrin::testing::ScratchDir dir("korrin-bench");
  return dir.root().string();
}

inline sim::ImageRecipe LargestImage() {
  sim::ImageRecipe params;
  params.payloadBytes = korrin::image::kMaxPayload;  // 1041 blocks
  params.version = {1, 10};
  params.seed = 5;
  return params;
}

inline std::string WriteImage(const std::string& name, const sim::ImageRecipe& params) {
  const std::string path = BenchDir() + "/" + name;
  std::string error;
  if (!sim::WriteImageFile(path, params, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return path;
}

// An interface that takes every report and answers none: the host's side
// of the data path with no device model behind it.
class SinkInterface final : public korrin::hid::OpenInterface {
 public:
  explicit SinkInterface(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
  bool Write(korrin::hid::ConstReport report) override {
    benchmark::DoNotOptimize(report.data());
    return !gone_->load();
  }
  korrin::hid::ReadResult Read(korrin::hid::Report, std::chrono::milliseconds) override {
    return gone_->load() ? korrin::hid::ReadResult::kFailed : korrin::hid::ReadResult::kTimeout;
  }
  void Cancel() override {}
  void DiscardInput() override {}
  void Close() override {}

 private:
  std::shared_ptr<std::atomic<bool>> gone_;
};

class SinkBackend final : public korrin::hid::Backend {
 public:
  static constexpr const char* kPath = "sink-0";
  void Plug() {
    std::lock_guard lock(mutex_);
    gone_ = std::make_shared<std::atomic<bool>>(false);
    plugged_ = true;
  }
  void Unplug() {
    korrin::hid::RemovalCallback callback;
    {
      std::lock_guard lock(mutex_);
      plugged_ = false;
      gone_->store(true);
      callback = callback_;
    }
    if (callback) callback(kPath);
  }
  std::vector<korrin::hid::InterfaceRecord> Enumerate() override {
    std::lock_guard lock(mutex_);
    if (!plugged_) return {};
    return {korrin::hid::InterfaceRecord{kPath, korrin::hid::Attributes{0x16D0, 1, 0x100}}};
  }
  std::shared_ptr<korrin::hid::OpenInterface> Open(const std::string& path, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!plugged_ || path != kPath) {
      if (error) *error = path + ": no such device";
      return nullptr;
    }
    return std::make_shared<SinkInterface>(gone_);
  }
  void SetRemovalCallback(korrin::hid::RemovalCallback callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }

 private:
  std::mutex mutex_;
  bool plugged_ = false;
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(true);
  korrin::hid::RemovalCallback callback_;
};

// The main window with the image chosen and no polling of its own (only
// the benchmark's ticks scan), on whatever HID system and clock are
// installed.
class Program : public korrin::testing::ProgramWindow {
 public:
  explicit Program(const std::string& image) : ProgramWindow(std::chrono::seconds(120)) {
    korrin::testing::ResetProgramState();
    if (!Open(Polling::kOff)) std::abort();
    UseImage(image);
  }
  // True when line `line` was logged from line `from` on.
  bool LoggedSince(std::size_t from, const std::string& line) const {
    const std::vector<std::string> lines = LogSince(from);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

inline std::shared_ptr<sim::Device> QuietDevice() {
  auto device = std::make_shared<sim::Device>();
  device->bootloader().SetCaptureEnabled(false);
  return device;
}

struct VirtualTime {
  VirtualTime() { korrin::platform::InstallClock(std::make_shared<sim::VirtualClock>()); }
  ~VirtualTime() { korrin::platform::InstallClock(nullptr); }
};

// The benchmarks need a QApplication (offscreen unless a platform is set).
inline int RunBenchmarks(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication application(argc, argv);
  korrin::window::InstallEventLoop(korrin::window::MakeQtEventLoop());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace korrin::bench
