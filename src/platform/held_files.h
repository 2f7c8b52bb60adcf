// The files this program holds open for reading, by device (or volume) and
// file number: the rule of one reader at a time is this program's own, so it
// is kept here rather than in a lock that other programs would meet too.
// Internal to the files variants of each system.
//
// Threads: any, with `mutex` held across a look at `ids` and the change that
// follows it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace korrin::platform {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

struct HeldFiles {
  std::mutex mutex;
  std::set<FileId> ids;
};

inline HeldFiles& Held() {
  static HeldFiles held;
  return held;
}

}  // namespace korrin::platform
