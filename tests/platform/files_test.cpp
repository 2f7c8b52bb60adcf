// The files layer: why an open is refused, who holds a file, writing a file
// whole or not at all, and standard output that loses what is written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "../support/scratch_dir.h"

namespace korrin::platform {
namespace {

using korrin::testing::ScratchDir;

// Each char becomes one byte with no terminating zero, so Bytes("new") has three elements.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads the whole file in binary mode, so the bytes come back unchanged; the test compares them
// with the expected text.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted so that a comparison with a fixed list does not depend on the order the directory
// returns. The tests use it to show that no file was left beside the target.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `call` on another thread and fails the test, rather than hanging it,
// when the call blocks; `unblock` frees a blocked call.
bool WithinBound(std::function<bool()> call, std::function<void()> unblock) {
  // std::launch::async forces a new thread; a deferred call would only run inside get() and could
  // never time out.
  auto future = std::async(std::launch::async, std::move(call));
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked";
    // Without unblock, get() below would wait forever on the blocked call, and the future's
    // destructor would wait too, so the test would hang after all.
    unblock();
  }
  return future.get();
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  // Printed by PrintTo and used as the test name suffix, so it must hold only letters, digits and
  // underscores.
  const char* name;
  // gtest prints a parameter through this in failure messages; without it, the struct would be
  // shown as raw bytes.
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
  // Runs inside the test body with that test's own ScratchDir, and may create the object to be
  // refused.
  std::function<std::string(const ScratchDir&)> make;  // the path to open
  FileFailure failure;
  const char* reason;
};

class OpenRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenRefusalTest, SaysWhyAsDataAndInWords) {
  ScratchDir dir;
  const std::string path = GetParam().make(dir);
  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open(path, &error), nullptr);
  EXPECT_EQ(error.failure, GetParam().failure);
  EXPECT_EQ(error.Reason(), GetParam().reason);
}

// The name generator below turns each case's name into the test name, for example
// Cases/OpenRefusalTest.link_loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusalTest,
    ::testing::Values(
        RefusalCase{"empty_name", [](const ScratchDir&) { return std::string(); }, FileFailure::kNoName,
                    "no file name"},
        RefusalCase{"missing", [](const ScratchDir& d) { return d.Path("fw.bin"); }, FileFailure::kNotFound,
                    "no such file"},
        RefusalCase{"file_on_the_way",
                    [](const ScratchDir& d) { return d.Write("plain", {1}) + "/fw.bin"; }, FileFailure::kNotAFolder,
                    "a part of the path is not a folder"},
        RefusalCase{"link_loop",
                    [](const ScratchDir& d) {
                      // The link's target is its own path, so resolving it loops until the system
                      // gives up with a loop error.
                      const std::string p = d.Path("loop.bin");
                      EXPECT_EQ(::symlink(p.c_str(), p.c_str()), 0);
                      return p;
                    },
                    FileFailure::kLinkLoop, "a loop of symbolic links"},
        RefusalCase{"name_too_long", [](const ScratchDir& d) { return d.Path(std::string(300, 'x') + ".bin"); },
                    FileFailure::kNameTooLong, "the name is longer than the system allows"},
        RefusalCase{"directory",
                    [](const ScratchDir& d) {
                      // The folder has a .bin name, so the refusal must come from what the path
                      // is, not from its extension.
                      const std::string p = d.Path("folder.bin");
                      ::mkdir(p.c_str(), 0700);
                      return p;
                    },
                    FileFailure::kDirectory, "a directory"},
        RefusalCase{"socket",
                    [](const ScratchDir& d) {
                      const std::string p = d.Path("s.bin");
                      sockaddr_un address{};
                      address.sun_family = AF_UNIX;
                      // sun_path has a fixed size and snprintf cuts a longer path short; the bind
                      // check prints p so such a case shows.
                      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      // Binding creates a socket object at p in the file system. It stays there
                      // after the close below, which is all the case needs.
                      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << p;
                      ::close(fd);
                      return p;
                    },
                    FileFailure::kSocket, "a socket"},
        RefusalCase{"character_device", [](const ScratchDir&) { return std::string("/dev/null"); },
                    FileFailure::kCharacterDevice, "a character device"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- holders

// Another program, stopped while it holds `path` until the returned
// release is called. `how` runs in that program with the path and says
// whether it took hold.
class OtherProgram {
 public:
  // held_ carries the child's one-byte answer to the parent; release_ carries the parent's signal
  // for the child to exit. The constructor returns only after the child has answered.
  OtherProgram(const std::string& path, const std::function<bool(const std::string&)>& how) {
    EXPECT_EQ(::pipe(held_), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the forked child reaches this. It tries to take hold, reports 'y' or 'n', blocks
      // until Release writes, and then exits with _Exit, which runs no destructors and no gtest
      // teardown.
      const char ready = how(path) ? 'y' : 'n';
      (void)!::write(held_[1], &ready, 1);
      char done;
      (void)!::read(release_[0], &done, 1);
      std::_Exit(0);
    }
    char ready = 0;
    // Blocks until the child has answered, so on return the child's hold is already in place, or
    // has already failed.
    EXPECT_EQ(::read(held_[0], &ready, 1), 1);
    // Any answer other than 'y', including no byte at all, counts as not holding.
    holding_ = ready == 'y';
  }
  ~OtherProgram() { Release(); }
  pid_t pid() const { return pid_; }
  bool holding() const { return holding_; }
  // Setting pid_ to 0 at the end makes a second call return at once. A test that calls Release
  // itself and then destroys the object relies on this.
  void Release() {
    if (pid_ <= 0) return;
    // The single byte ends the child's blocking read, and the child then exits.
    EXPECT_EQ(::write(release_[1], "x", 1), 1);
    int status = 0;
    // Reaping the child means it has exited and its descriptors, with any locks on them, are gone
    // before the caller checks the file again.
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    for (int fd : {held_[0], held_[1], release_[0], release_[1]}) ::close(fd);
    pid_ = 0;
  }

 private:
  // Pipe ends in pipe() order: [0] is read, [1] is write.
  int held_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  // 0 means there is no child left to release.
  pid_t pid_ = 0;
  bool holding_ = false;
};

// Stations programming several devices read one image at the same time.
TEST(HeldFile, ProgramsReadingTheSameFileShareIt) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", {1, 2, 3});
  OtherProgram reader(path, [](const std::string& p) {
    // Static, so the open file outlives the lambda's return and stays open while the child waits.
    // A local would close it before the child reports.
    static std::unique_ptr<ReadOnlyFile> file;
    file = ReadOnlyFile::Open(p);
    return file != nullptr;
  });
  ASSERT_TRUE(reader.holding());
  FileError error;
  // A second reader, in this program, opens while the other program's reader is still open.
  auto file = ReadOnlyFile::Open(path, &error);
  ASSERT_NE(file, nullptr) << error.Reason();
  std::uint8_t bytes[3] = {};
  ASSERT_TRUE(file->ReadAt(0, bytes));
  // The third byte written was 3, so the read went through to the file's contents.
  EXPECT_EQ(bytes[2], 3);
}

TEST(HeldFile, NamesTheOtherProgramThatHoldsItForItself) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", {1, 2, 3});
  OtherProgram writer(path, [](const std::string& p) {
    const int fd = ::open(p.c_str(), O_RDWR);
    // LOCK_NB makes a conflicting lock fail at once, so the child reports 'n' instead of blocking
    // forever.
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  ASSERT_TRUE(writer.holding());

  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open(path, &error), nullptr);
  EXPECT_EQ(error.failure, FileFailure::kInUse);
  // On this platform the error carries the holder's process id, and Reason() quotes it.
  EXPECT_EQ(error.holder, writer.pid());
  EXPECT_EQ(error.Reason(), "in use by another program (pid " + std::to_string(writer.pid()) + ")");

  writer.Release();
  // After Release the child has exited, so its exclusive lock is gone.
  EXPECT_NE(ReadOnlyFile::Open(path), nullptr) << "the hold ends with the program";
}

// Readers of this program hold the file too: one that locks it for itself
// waits for them.
TEST(HeldFile, AProgramCannotTakeForItselfAFileWeRead) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", {1, 2, 3});
  auto file = ReadOnlyFile::Open(path);
  ASSERT_NE(file, nullptr);
  // The other program tries an exclusive flock while our reader is open.
  OtherProgram writer(path, [](const std::string& p) {
    const int fd = ::open(p.c_str(), O_RDWR);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  // The child's exclusive flock fails, so an open ReadOnlyFile holds a lock that conflicts with
  // it.
  EXPECT_FALSE(writer.holding());
}

TEST(HeldFile, ByAnotherReaderOfThisProgram) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", {1, 2, 3});
  auto first = ReadOnlyFile::Open(path);
  ASSERT_NE(first, nullptr);
  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open(path, &error), nullptr);
  // A second open in the same program is told apart from another program's hold: kInUseHere, not
  // kInUse.
  EXPECT_EQ(error.failure, FileFailure::kInUseHere);
  EXPECT_EQ(error.Reason(), "in use by this program");
  first.reset();
  EXPECT_NE(ReadOnlyFile::Open(path), nullptr) << "the hold ends with the reader";
}

TEST(RelativeName, OpensInAWorkingFolderDeeperThanThePathLimit) {
  ScratchDir dir;
  const auto start = std::filesystem::current_path();
  // Changing into the scratch folder first lets every mkdir and chdir below use one short relative
  // name.
  ASSERT_EQ(::chdir(dir.Path("").c_str()), 0);
  // 240 bytes stays under the 255-byte name limit of common file systems, while each level still
  // adds a lot of length.
  const std::string part(240, 'd');
  std::size_t depth = dir.Path("").size();
  // Each level adds 241 bytes. A 30-byte start with PATH_MAX 4096 needs 17 levels: 30 + 241 × 17 =
  // 4127.
  while (depth <= PATH_MAX) {
    ASSERT_EQ(::mkdir(part.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(part.c_str()), 0);
    depth += part.size() + 1;
  }
  // kKeep succeeds here because nothing exists yet in the new deepest folder.
  EXPECT_TRUE(WriteWholeFile("fw.bin", Bytes("deep"), Existing::kKeep));
  FileError error;
  auto file = ReadOnlyFile::Open("fw.bin", &error);
  EXPECT_NE(file, nullptr) << error.Reason();
  file.reset();
  // Restores the working folder so later tests, and the scratch folder's removal, do not run from
  // inside the deep tree.
  std::filesystem::current_path(start);
}

// ----------------------------------------------------------------- writing

TEST(WriteWholeFile, WritesTheBytesAndReplacesARegularFile) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Bytes("an older and longer content"));
  ASSERT_TRUE(WriteWholeFile(path, Bytes("new"), Existing::kReplace));
  // The new content is shorter than the old, so "new" alone shows that the old bytes did not
  // survive past the new length.
  EXPECT_EQ(Contents(path), "new");
  // Only fw.bin remains, so no temporary file was left beside it.
  EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"fw.bin"});
}

TEST(WriteWholeFile, NeverChangesTheFileUnderAReader) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Bytes("old"));
  auto reader = ReadOnlyFile::Open(path);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WriteWholeFile(path, Bytes("a new and longer content"), Existing::kReplace));
  // The path now shows the new content, yet the reader below still sees the old three bytes and
  // length 3. The old file object stayed intact and was replaced by name.
  EXPECT_EQ(Contents(path), "a new and longer content");
  std::uint8_t bytes[3] = {};
  ASSERT_TRUE(reader->ReadAt(0, bytes));
  EXPECT_EQ(std::string(bytes, bytes + 3), "old");
  EXPECT_EQ(reader->Length(), 3u);
}

TEST(WriteWholeFile, KeepLeavesWhatIsThere) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Bytes("theirs"));
  FileError error;
  EXPECT_FALSE(WriteWholeFile(path, Bytes("ours"), Existing::kKeep, &error));
  EXPECT_EQ(error.failure, FileFailure::kExists);
  // A refused kKeep leaves the existing content as it was.
  EXPECT_EQ(Contents(path), "theirs");
  // A link that leads nowhere is something there too.
  const std::string link = dir.Path("dangling.bin");
  // The link points at a name that does not exist, so only the link itself is present.
  ASSERT_EQ(::symlink(dir.Path("nowhere").c_str(), link.c_str()), 0);
  EXPECT_FALSE(WriteWholeFile(link, Bytes("ours"), Existing::kKeep, &error));
  EXPECT_EQ(error.failure, FileFailure::kExists);
  // No "nowhere" entry appears, so the refused write did not follow the link to create its target.
  EXPECT_EQ(Entries(dir.Path("")), (std::vector<std::string>{"dangling.bin", "fw.bin"}));
}

TEST(WriteWholeFile, RefusesAFifoAtOnceAndADirectory) {
  ScratchDir dir;
  const std::string fifo = dir.Path("f.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FileError error;
  // Opening a FIFO for writing blocks until a reader opens it. WithinBound turns such a block into
  // a failure rather than a hang.
  EXPECT_FALSE(WithinBound([&] { return WriteWholeFile(fifo, Bytes("x"), Existing::kReplace, &error); },
                           [&] { ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)); }));
  EXPECT_EQ(error.failure, FileFailure::kFifo);
  // The scratch folder itself is the directory to be refused.
  EXPECT_FALSE(WriteWholeFile(dir.Path(""), Bytes("x"), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, FileFailure::kDirectory);
  // The missing part is the folder "no", so the failure is kNoFolder, not kNotFound.
  EXPECT_FALSE(WriteWholeFile(dir.Path("no/fw.bin"), Bytes("x"), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, FileFailure::kNoFolder);
  EXPECT_EQ(error.Reason(), "no such folder");
}

// The disk "fills up" through the file size limit: the write fails half way.
TEST(WriteWholeFile, AWriteThatFailsLeavesTheOldFileAndNothingElse) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Bytes("old"));
  // The statement below runs in a child process, so its file size limit and ignored signal never
  // reach this test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit 3 means the limit could not be set, 1 means the wrong result, and 0 means the write
  // failed as kTooLarge.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 16384;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        FileError error;
        const bool written = WriteWholeFile(path, std::vector<std::uint8_t>(100000, 7), Existing::kReplace, &error);
        std::_Exit(!written && error.failure == FileFailure::kTooLarge ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Back in this process, the old content is still at the path and nothing else was left in the
  // folder.
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"fw.bin"});
}

TEST(CheckWritable, ChangesNothingAndRefusesWhatWouldFail) {
  ScratchDir dir;
  // A name that does not exist yet is writable.
  EXPECT_TRUE(CheckWritable(dir.Path("new.capture")));
  const std::string existing = dir.Write("old.capture", Bytes("kept"));
  EXPECT_TRUE(CheckWritable(existing));
  EXPECT_EQ(Contents(existing), "kept");
  // Checking both names created and changed nothing: only the one written file is there.
  EXPECT_EQ(Entries(dir.Path("")), std::vector<std::string>{"old.capture"});

  const std::string fifo = dir.Path("f.capture");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FileError error;
  EXPECT_FALSE(CheckWritable(fifo, &error));
  EXPECT_EQ(error.failure, FileFailure::kFifo);
  // The same missing-folder case as for WriteWholeFile, with the same failure.
  EXPECT_FALSE(CheckWritable(dir.Path("no/x.capture"), &error));
  EXPECT_EQ(error.failure, FileFailure::kNoFolder);
}

// --------------------------------------------------------- standard output

TEST(StandardOutput, AFullDiskIsSaid) {
  // The statement runs in a child process, so replacing standard output there does not affect this
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // /dev/full accepts opens but fails every write for lack of space. printf's line waits in the
  // stdio buffer, so the failure can surface only when that buffer is written out.
  EXPECT_EXIT(
      {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(3);
        std::printf("a line\n");
        FileError error;
        std::_Exit(!FinishStandardOutput(&error) && error.failure == FileFailure::kNoSpace ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StandardOutput, AReaderThatWentIsSaidAndDoesNotEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Closing the read end leaves a pipe with no reader. Writing to it raises SIGPIPE, which ends
  // the process by default, so KeepRunningOnClosedOutput must be called before the printf.
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(3);
        ::close(ends[0]);
        if (::dup2(ends[1], STDOUT_FILENO) < 0) std::_Exit(3);
        KeepRunningOnClosedOutput();
        std::printf("a line\n");
        FileError error;
        std::_Exit(!FinishStandardOutput(&error) && error.failure == FileFailure::kBrokenPipe ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korrin::platform
