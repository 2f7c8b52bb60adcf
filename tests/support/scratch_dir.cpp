#include "scratch_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace korrin::testing {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) throw std::runtime_error("no temporary folder: " + error.message());
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory is false for a folder that is there already, so a name
  // taken by another run is never shared, only tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (prefix + "-" + std::to_string(random() % 1000000000u));
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   error);
      root_ = candidate;
      return;
    }
    if (error) throw std::runtime_error("cannot make " + candidate.string() + ": " + error.message());
  }
  throw std::runtime_error("cannot make a folder named " + prefix + "-* in " + base.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken its own rights away (to make a file unreadable).
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchDir::Path(const std::string& name) const { return (root_ / name).string(); }

std::string ScratchDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace korrin::testing
