// Waiting on the calling thread's event loop: posted messages, timers and
// wake-ups are handled while a test waits for what they bring about.
#pragma once

#include <chrono>
#include <functional>

namespace korrin::testing {

// A bound only: nothing is timed by it. Long enough for the largest image
// under a sanitizer on a busy machine, short of the tests' own time-outs.
inline constexpr std::chrono::milliseconds kPumpBound = std::chrono::seconds(60);

// Handles the thread's events until `done` holds; false when it still did
// not after `bound`.
[[nodiscard]] bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kPumpBound);

// Handles what is queued for the thread now, and returns.
void PumpOnce();

}  // namespace korrin::testing
