// An image that is too large is refused from its length before any buffer
// is allocated for it. This binary replaces the global allocation functions
// to watch the largest request, so it is kept apart from the other tests.
#include <gtest/gtest.h>

#include "../support/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "image/image.h"
#include "image_bytes.h"
#include "../support/scratch_dir.h"

using korrin::testing::largestRequest;

namespace korrin::image {
namespace {

TEST(LoadAllocation, SeveralGigabyteSparseFileIsRefusedWithoutAllocatingItsLength) {
  korrin::testing::ScratchDir dir;
  const std::string path = dir.Path("huge.bin");
  ASSERT_TRUE(korrin::testing::SetSparseLength(path, std::uint64_t{6} << 30));

  LoadError error;
  largestRequest = 0;
  auto image = LoadedImage::Load(path, &error);
  const std::size_t largest = largestRequest.load();
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(error.kind, LoadError::Kind::kNotAnImage);
  EXPECT_LT(largest, std::size_t{64} << 10) << "a buffer of " << largest << " bytes was requested";
}

TEST(LoadAllocation, TheWatchSeesTheBufferOfAnImageThatLoads) {
  // Shows that the watch above would catch a buffer of the file's length.
  korrin::testing::ScratchDir dir;
  const std::string path = dir.Write("fw.bin", korrin::testing::ImageBytes(1 << 20));
  largestRequest = 0;
  auto image = LoadedImage::Load(path);
  ASSERT_NE(image, nullptr);
  EXPECT_GE(largestRequest.load(), std::size_t{196 + (1 << 20)});
}

}  // namespace
}  // namespace korrin::image
