// A private folder for one test (or one benchmark run), removed with
// everything in it when the object goes. Plain std::filesystem, so that it
// works wherever the tests run.
//
// Error convention: a folder or file that cannot be made throws
// std::runtime_error naming the path (GoogleTest reports it as a failure of
// the test that made it); the destructor never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korrin::testing {

class ScratchDir {
 public:
  // A new folder under the system's temporary folder, named `prefix`
  // followed by a random suffix, readable by its owner only.
  explicit ScratchDir(const std::string& prefix = "korrin-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Names and paths are UTF-8 text on every system.
  std::string Path(const std::string& name) const;
  // Writes `bytes` as the file `name` (replacing it) and returns its path.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path root_;
};

// Gives the file at `path` (made when missing) the length `length` without
// writing its bytes, so that a file of gigabytes costs no disk space where
// the file system has sparse files. False when that fails.
bool SetSparseLength(const std::string& path, std::uint64_t length);

}  // namespace korrin::testing
