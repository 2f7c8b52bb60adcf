// The files layer on Windows: names outside the ANSI code page, the share
// mode between readers and writers, pipes and devices refused from the
// name alone, lengths and offsets beyond 32 bits, and whole-file writes.
// (The POSIX variant's own tests are files_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "platform/files.h"

namespace korrin::platform {
namespace {

using korrin::testing::ScratchDir;

// Uses the same UTF-8 conversion as the code under test, so the wide Windows calls here name the
// very same file.
std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

// Byte i is (i × 13 + 5) mod 256: 0 gives 5, 1 gives 18, 20 gives 9. Since 13 is odd, the 256
// bytes of each period are all different, so a read from the wrong offset shows.
std::vector<std::uint8_t> Counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

// Opened through PathFromUtf8, so names outside the ANSI code page still open.
std::vector<std::uint8_t> Contents(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names go back to UTF-8 so they compare with the strings the tests wrote.
std::vector<std::string> Entries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
    names.push_back(PathToUtf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Another program's handle on a file, with the access and sharing it asks
// for; INVALID_HANDLE_VALUE when refused.
HANDLE OpenAsAnotherProgram(const std::string& path, DWORD access, DWORD share) {
  // OPEN_EXISTING never creates a file. share states what this handle lets other handles do, and
  // the open fails if it conflicts with handles already open.
  return ::CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(Win32Files, NameOutsideTheAnsiCodePageOpensAndReads) {
  ScratchDir dir;
  // Cyrillic, Greek, Chinese and a character beyond the 16-bit plane: no
  // ANSI code page holds them all.
  const std::string name =
      "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0-\xCF\x88-"
      "\xE5\x9B\xBA\xE4\xBB\xB6-\xF0\x9F\x94\xA7.bin";
  // 5000 bytes spans more than one 256-byte period of Counting.
  const auto bytes = Counting(5000);
  const std::string path = dir.Write(name, bytes);

  FileError error;
  auto file = ReadOnlyFile::Open(path, &error);
  ASSERT_NE(file, nullptr) << error.Reason();
  // path() gives back the UTF-8 name as passed to Open.
  EXPECT_EQ(file->path(), path);
  EXPECT_EQ(file->Length(), bytes.size());
  std::vector<std::uint8_t> read(bytes.size());
  std::string readError;
  ASSERT_TRUE(file->ReadAt(0, read, &readError)) << readError;
  EXPECT_EQ(read, bytes);

  // The narrow calls would have read the name in the ANSI code page.
  if (::GetACP() != CP_UTF8) {
    HANDLE narrow = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(narrow, INVALID_HANDLE_VALUE);
    if (narrow != INVALID_HANDLE_VALUE) ::CloseHandle(narrow);
  }
}

TEST(Win32Files, NameThatIsNotUtf8IsRefused) {
  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open("fw\xFF.bin", &error), nullptr);
  // An invalid name has no failure kind of its own; it is kOther with its own reason text.
  EXPECT_EQ(error.failure, FileFailure::kOther);
  EXPECT_EQ(error.Reason(), "the name is not valid UTF-8");
}

TEST(Win32Files, ProgramsReadingTheSameFileShareIt) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Counting(100));
  auto held = ReadOnlyFile::Open(path);
  ASSERT_NE(held, nullptr);
  // Another program reading as we do.
  HANDLE reader = OpenAsAnotherProgram(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::uint8_t first[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(reader, first, sizeof first, &got, nullptr));
  EXPECT_EQ(got, sizeof first);
  // Counting's byte 1 is 18 for every length.
  EXPECT_EQ(first[1], Counting(2)[1]);
  ::CloseHandle(reader);
}

TEST(Win32Files, WhileWeReadNoProgramWritesReplacesOrDeletesTheFile) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Counting(100));
  const std::string other = dir.Write("other.bin", Counting(7));
  auto held = ReadOnlyFile::Open(path);
  ASSERT_NE(held, nullptr);

  HANDLE writer = OpenAsAnotherProgram(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // Write access is refused, so our read handle does not share writing.
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  // Replacing or deleting needs FILE_SHARE_DELETE from every open handle, so both failing show our
  // handle withholds delete sharing.
  EXPECT_FALSE(::MoveFileExW(Wide(other).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(::DeleteFileW(Wide(path).c_str()));
  // Our own writes are refused the same way, and say why.
  FileError error;
  EXPECT_FALSE(WriteWholeFile(path, Counting(3), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, FileFailure::kInUse) << error.Reason();
  // The refused write left the content and the folder as they were.
  EXPECT_EQ(Contents(path), Counting(100));
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"fw.bin", "other.bin"})) << "a file was left beside it";

  held.reset();
  // With our reader closed, the same write goes through.
  EXPECT_TRUE(WriteWholeFile(path, Counting(3), Existing::kReplace, &error)) << error.Reason();
  EXPECT_EQ(Contents(path), Counting(3));
}

TEST(Win32Files, AFileThatAnotherProgramWritesIsRefused) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Counting(100));
  HANDLE writer = OpenAsAnotherProgram(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open(path, &error), nullptr);
  EXPECT_EQ(error.failure, FileFailure::kInUse);
  // Unlike the POSIX variant, this reason names no process.
  EXPECT_EQ(error.Reason(), "in use by another program");
  ::CloseHandle(writer);
  EXPECT_NE(ReadOnlyFile::Open(path), nullptr);
}

TEST(Win32Files, OneReaderAtATimeInsideThisProgramEvenByAnotherName) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Counting(100));
  auto held = ReadOnlyFile::Open(path);
  ASSERT_NE(held, nullptr);
  // The same file by its extended-length name is the same file.
  FileError error;
  // The "\\?\" prefix names the same file, and Open still sees it as held here, so the in-program
  // hold goes by the file rather than the spelling of its name.
  EXPECT_EQ(ReadOnlyFile::Open("\\\\?\\" + path, &error), nullptr);
  EXPECT_EQ(error.failure, FileFailure::kInUseHere);
  held.reset();
  EXPECT_NE(ReadOnlyFile::Open("\\\\?\\" + path, &error), nullptr) << error.Reason();
}

TEST(Win32Files, LengthAndOffsetsBeyond32Bits) {
  ScratchDir dir;
  const std::string path = dir.Path("huge.bin");
  // 5 GiB plus 7 bytes, made as a sparse file so the test needs no real disk space for it.
  const std::uint64_t length = (std::uint64_t{5} << 30) + 7;
  ASSERT_TRUE(korrin::testing::SetSparseLength(path, length));
  // A mark just beyond 4 GiB, where a 32-bit offset would wrap to 0.
  {
    HANDLE writer = OpenAsAnotherProgram(path, GENERIC_WRITE, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // On a handle opened without overlapped I/O, the OVERLAPPED only supplies the offset:
    // OffsetHigh is the upper 32 bits and Offset the lower. Here that gives 2^32 + 3 = 4294967299.
    OVERLAPPED at{};
    at.OffsetHigh = 1;
    at.Offset = 3;
    const std::uint8_t mark[2] = {0xC3, 0x3C};
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(writer, mark, sizeof mark, &written, &at));
    ::CloseHandle(writer);
  }
  FileError error;
  auto file = ReadOnlyFile::Open(path, &error);
  ASSERT_NE(file, nullptr) << error.Reason();
  EXPECT_EQ(file->Length(), length);
  std::vector<std::uint8_t> read(4);
  std::string readError;
  // Reading four bytes from 2^32 + 2 covers one zero byte, the two mark bytes and one more zero
  // byte of the sparse file.
  ASSERT_TRUE(file->ReadAt((std::uint64_t{1} << 32) + 2, read, &readError)) << readError;
  EXPECT_EQ(read, (std::vector<std::uint8_t>{0, 0xC3, 0x3C, 0}));
  // Only 2 bytes remain after length - 2, so a 4-byte read fails, and the message gives the count
  // it got.
  EXPECT_FALSE(file->ReadAt(length - 2, read, &readError));
  EXPECT_NE(readError.find("read 2 of 4"), std::string::npos) << readError;
}

struct NotAFile {
  const char* name;
  friend void PrintTo(const NotAFile& c, std::ostream* out) { *out << c.name; }
  const char* path;
  FileFailure failure;
};

class Win32NotAFileTest : public ::testing::TestWithParam<NotAFile> {};

// Refused from the name alone: nothing is opened (the pipe test below
// shows it for a pipe whose server waits), nothing is written.
TEST_P(Win32NotAFileTest, RefusedByNameForReadingAndForWriting) {
  FileError error;
  EXPECT_EQ(ReadOnlyFile::Open(GetParam().path, &error), nullptr);
  EXPECT_EQ(error.failure, GetParam().failure) << error.Reason();
  // Clearing the error between calls keeps a failure left from the call before from satisfying the
  // next check.
  error = {};
  EXPECT_FALSE(WriteWholeFile(GetParam().path, Counting(1), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, GetParam().failure) << error.Reason();
  error = {};
  EXPECT_FALSE(CheckWritable(GetParam().path, &error));
  EXPECT_EQ(error.failure, GetParam().failure) << error.Reason();
}

// The last five cases use reserved device names. Windows treats them as devices whatever their
// case, folder or extension, and the trailing space before the extension does not change that.
INSTANTIATE_TEST_SUITE_P(
    Names, Win32NotAFileTest,
    ::testing::Values(NotAFile{"local_pipe", "\\\\.\\pipe\\korrin-fw", FileFailure::kFifo},
                      NotAFile{"pipe_with_slashes", "//./PIPE/korrin-fw", FileFailure::kFifo},
                      NotAFile{"pipe_on_a_server", "\\\\server\\pipe\\korrin-fw", FileFailure::kFifo},
                      NotAFile{"serial_port", "\\\\.\\COM1", FileFailure::kCharacterDevice},
                      NotAFile{"disk", "\\\\.\\PhysicalDrive0", FileFailure::kBlockDevice},
                      NotAFile{"volume", "\\\\?\\C:", FileFailure::kBlockDevice},
                      NotAFile{"console", "CON", FileFailure::kCharacterDevice},
                      NotAFile{"null_with_extension", "nul.bin", FileFailure::kCharacterDevice},
                      NotAFile{"printer_in_a_folder", "C:\\firmware\\lpt1.bin", FileFailure::kCharacterDevice},
                      NotAFile{"port_with_trailing_space", "C:\\firmware\\COM9 .bin", FileFailure::kCharacterDevice},
                      NotAFile{"console_input", "conin$", FileFailure::kCharacterDevice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Win32Files, PipeWithAWaitingServerIsNeverConnected) {
  // The process id in the name keeps runs of the test at the same time from sharing one pipe.
  const std::wstring name = L"\\\\.\\pipe\\korrin-test-" + std::to_wstring(::GetCurrentProcessId());
  // One instance: had the refused open connected, no client could connect
  // after it.
  HANDLE server =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  FileError error;
  // The wide name goes back to UTF-8, so Open is given exactly this pipe's name.
  EXPECT_EQ(ReadOnlyFile::Open(PathToUtf8(std::filesystem::path(name)), &error), nullptr);
  EXPECT_EQ(error.failure, FileFailure::kFifo);
  // Share 0 with a single instance: this connect succeeds only if the refused Open did not take
  // that instance.
  HANDLE client = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "the pipe's one instance was taken";
  if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
  ::CloseHandle(server);
}

TEST(Win32Files, ExtendedLengthDrivePathIsAFile) {
  ScratchDir dir;
  const std::string path = dir.Write("fw.bin", Counting(10));
  // The scratch path must be a drive path such as X:\..., so the prefixed name is a file under a
  // drive, unlike the bare volume case above.
  ASSERT_EQ(path.substr(1, 2), ":\\") << path;
  FileError error;
  EXPECT_NE(ReadOnlyFile::Open("\\\\?\\" + path, &error), nullptr) << error.Reason();
}

TEST(Win32WriteWholeFile, WritesReplacesOrKeepsAndLeavesNothingBeside) {
  ScratchDir dir;
  const std::string name = "\xCF\x88-capture.txt";  // not in every ANSI code page
  const std::string path = dir.Path(name);
  FileError error;
  // kKeep creates the file when nothing is there.
  ASSERT_TRUE(WriteWholeFile(path, Counting(10), Existing::kKeep, &error)) << error.Reason();
  EXPECT_EQ(Contents(path), Counting(10));
  EXPECT_FALSE(WriteWholeFile(path, Counting(20), Existing::kKeep, &error));
  EXPECT_EQ(error.failure, FileFailure::kExists);
  EXPECT_EQ(Contents(path), Counting(10));
  ASSERT_TRUE(WriteWholeFile(path, Counting(20), Existing::kReplace, &error)) << error.Reason();
  EXPECT_EQ(Contents(path), Counting(20));
  // Three writes later only the one name is in the folder, so no temporary file was left beside
  // it.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
}

TEST(Win32WriteWholeFile, RefusesAFolderAndAMissingFolderAndChecksTheSame) {
  ScratchDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.root() / "folder.bin"));
  FileError error;
  EXPECT_FALSE(WriteWholeFile(dir.Path("folder.bin"), Counting(1), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, FileFailure::kDirectory);
  EXPECT_FALSE(CheckWritable(dir.Path("folder.bin"), &error));
  EXPECT_EQ(error.failure, FileFailure::kDirectory);
  const std::string nowhere = dir.Path("no-such-folder\\fw.bin");
  EXPECT_FALSE(WriteWholeFile(nowhere, Counting(1), Existing::kReplace, &error));
  EXPECT_EQ(error.failure, FileFailure::kNoFolder);
  EXPECT_FALSE(CheckWritable(nowhere, &error));
  EXPECT_EQ(error.failure, FileFailure::kNoFolder);
  // A name that does not exist yet in an existing folder passes the check, and the check below
  // shows it was not created.
  EXPECT_TRUE(CheckWritable(dir.Path("new.bin"), &error)) << error.Reason();
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"folder.bin"}) << "the check left something behind";
}

}  // namespace
}  // namespace korrin::platform
