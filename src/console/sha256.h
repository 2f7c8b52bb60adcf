// SHA-256 of a byte string, as lower-case hex: the digest the console's
// events give of the image every device of a run is written with. Its own,
// so that every build says the same without a library for it.
//
// Error convention: none. Threads: any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korrin::console {

std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace korrin::console
