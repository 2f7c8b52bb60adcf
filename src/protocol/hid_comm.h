// HID_COMM, the one command channel (g_Comm) through which every frame of
// protocol/frames.h reaches the attached device. Names follow the rest of
// the program.
//
// Every operation builds its frame in a report of its own call, cancels
// pending I/O on the handle, then writes the whole report. The two requests
// (QueryCrc, ReadInfo) first drop the input already queued: a report that
// came before the request was written is never its answer. QueryCrc then
// makes up to 50 attempts of (pause 100 ms, read); ReadInfo up to 100
// attempts of (read, pause 10 ms), and decodes the answer; with none, both
// version texts are empty. A read that fails or times out leaves m_InReport
// as it was.
// Every pause goes through the installable clock of platform/clock.h.
//
// Error convention: an operation returns false when its report was not
// written (no device, a refused frame, a failed write) or, for QueryCrc,
// when the verdict was not good. The results of SendFinish and ReadInfo may
// be ignored by design; say so with a cast to void. Nothing here throws or
// logs, and the data path (WriteBlock) does not allocate.
//
// Threads: not thread-safe. Callers take turns: the attach and completion
// calls on the user-interface thread, WriteBlock on the transfer worker in
// between. Only m_hDevice may be changed from another thread meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/hid/hid.h"

namespace korrin::protocol {

// How long the channel waits for answers. Each read is bounded by the pause
// of its attempt, so a device that stays attached but never answers cannot
// hold the calling thread for longer than attempts x (pause + bound).
inline constexpr int kCrcReadAttempts = 50;
inline constexpr std::chrono::milliseconds kCrcPause{100};
inline constexpr int kInfoReadAttempts = 100;
inline constexpr std::chrono::milliseconds kInfoPause{10};

}  // namespace korrin::protocol

class HID_COMM {
 public:
  HID_COMM() = default;

  // False, with no call on the HID layer, when length > 4085.
  [[nodiscard]] bool WriteBlock(std::uint8_t command, std::uint32_t length, std::uint32_t address,
                                const std::uint8_t* data);
  [[nodiscard]] bool WriteImageInfo(const std::uint8_t* imageInfo16);
  [[nodiscard]] bool SendFinish();
  // True only when the first answer that arrives carries the verdict 1.
  [[nodiscard]] bool QueryCrc();
  // True when the request was written; the version texts are then replaced
  // (both empty when no answer arrived). Clears m_InReport first, always.
  [[nodiscard]] bool ReadInfo(std::uint8_t command, std::uint16_t value);

  // Handle of the attached device; 0 until the first attach, and
  // hid::kInvalidHandle means "no device" (every operation then fails
  // without touching the HID layer). Atomic because the removal (user
  // interface thread) invalidates it while the worker may be reading it;
  // each operation reads it once.
  std::atomic<korrin::hid::Handle> m_hDevice{0};
  std::string m_strBootloaderVersion;
  std::string m_strFirmwareVersion;
  std::string m_strFilePath;
  std::uint8_t m_InReport[korrin::hid::kReportSize] = {};
};

extern HID_COMM g_Comm;
