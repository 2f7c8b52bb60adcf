// korrin-hid.exe's resources as Windows reads them: the version resource,
// the manifest, the string table and the icon at every size.
// The program's headers before the system's, whose macros would rename
// the window layer's names.
#include "ui/app_resources.h"
#include "ui/resource.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Maps the build's path into Wine's Z: drive, the file system root, turning every slash into a
// backslash: /b/korrin-hid.exe becomes Z:\b\korrin-hid.exe.
std::string ProgramPath() {
  std::string path = std::string("Z:") + KORRIN_HID_EXE;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded only as data and as an image resource, so the resources can be read without the
    // program's code being run.
    module = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }
  // Copies the raw bytes of one resource; an absent resource gives an empty string, which callers
  // test for or let fail their comparisons.
  std::string Resource(LPCSTR type, LPCSTR name) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) return {};
    const void* data = LockResource(LoadResource(module, found));
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
  }
  HMODULE module = nullptr;
};

TEST_F(ResourcesTest, VersionResource) {
  const std::string path = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 4u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  // Or-ing both halves checks that neither half of the file date is set.
  EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);

  const struct {
    const char* key;
    const char* value;
  } strings[] = {{"FileDescription", "Korrin_HID MFC Application"}, {"FileVersion", "1, 0, 0, 1"},
                 {"InternalName", "Korrin_HID"},                    {"OriginalFilename", "Korrin_HID.EXE"},
                 {"ProductName", "Korrin_HID Application"},         {"ProductVersion", "1, 0, 0, 1"}};
  for (const auto& s : strings) {
    char* value = nullptr;
    // The block name carries the language and code page that the Translation entry must hold too:
    // 0409, and 04B0, which is 1200 in decimal.
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + s.key;
    ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << s.key;
    EXPECT_STREQ(value, s.value) << s.key;
  }
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are exactly one pair of 16-bit words, so a single translation is declared.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
}

TEST_F(ResourcesTest, TheManifestIsAnEmptyAssembly) {
  // Type 24 is the manifest resource type.
  const std::string manifest = Resource(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1));
  EXPECT_NE(manifest.find("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>"),
            std::string::npos)
      << manifest;
  // No version 6 of the common controls (the classic look), no execution level.
  EXPECT_EQ(manifest.find("dependency"), std::string::npos);
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  int manifests = 0;
  // Counts manifests of every name, so a second one beside number 1 fails too; the captureless
  // lambda converts to the callback pointer, and the counter's address travels in the LONG_PTR
  // argument.
  EnumResourceNamesA(
      module, MAKEINTRESOURCEA(24),
      [](HMODULE, LPCSTR, LPSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
}

TEST_F(ResourcesTest, StringTable) {
  char text[64] = {};
  // LoadStringA returns the number of characters copied, so 0 means the string is missing.
  ASSERT_GT(LoadStringA(module, IDS_ABOUTBOX, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "&About Korrin_HID...");
}

TEST_F(ResourcesTest, TheIconAtEverySizeIsTheDrawnPicture) {
  // Type 14 is the icon group directory; LookupIconIdFromDirectoryEx picks from it the image
  // fitting each size best and returns its id among the type 3 icon images.
  const std::string group = Resource(MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(IDR_MAINFRAME));
  ASSERT_FALSE(group.empty());
  const korrin::window::Icon drawn = korrin::ui::DrawMainFrameIcon();
  for (int size : {16, 32, 48, 64}) {
    const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(const_cast<char*>(group.data())), TRUE, size,
                                               size, 0);
    ASSERT_GT(id, 0) << size;
    const std::string image = Resource(MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(id));
    BITMAPINFOHEADER header{};
    // Guarantees the header and size by size 32-bit pixels before any pixel is read: at size 16,
    // 40 + 1024 bytes.
    ASSERT_GE(image.size(), sizeof(header) + static_cast<std::size_t>(size * size * 4)) << size;
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biWidth, size);
    EXPECT_EQ(header.biBitCount, 32);
    // Rows from the bottom up; each pixel the drawn one it was scaled from.
    int differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        std::uint32_t pixel = 0;
        // Stored row size - 1 - y is displayed row y; at size 16, row 0, x 0 lies at byte (15 * 16
        // + 0) * 4 = 960 after the header.
        std::memcpy(&pixel, image.data() + sizeof(header) + ((size - 1 - y) * size + x) * 4, 4);
        // Nearest-neighbour sampling by integer division: for a drawing 64 wide, x = 5 at size 16
        // reads drawn column 5 * 64 / 16 = 20.
        const std::uint32_t want =
            drawn.argb[static_cast<std::size_t>((y * drawn.height / size) * drawn.width + x * drawn.width / size)];
        differing += pixel != want ? 1 : 0;
      }
    }
    // Counting mismatches instead of failing per pixel gives one message per size.
    EXPECT_EQ(differing, 0) << size;
  }
}

}  // namespace
