/*
 * Loads a firmware image file whole into memory and formats an image's version text. Load opens
 * the file, refuses it by length before allocating, then reads it in one call; every refusal goes
 * through one lambda that fills the optional LoadError.
 */
#include "image/image.h"

#include <cstdio>
#include <new>

namespace korrin::image {

// Each byte is at most 255, so the longest text, "255.255", is 7 characters plus the terminator
// and fits the 8-byte buffer.
std::string VersionText(std::span<const std::uint8_t> header) {
  char text[8];
  std::snprintf(text, sizeof text, "%d.%d", static_cast<int>(header[3]), static_cast<int>(header[2]));
  return text;
}

std::unique_ptr<LoadedImage> LoadedImage::Load(const std::string& path, LoadError* error) {
  auto fail = [error, &path](LoadError::Kind kind, std::string reason) -> std::unique_ptr<LoadedImage> {
    // A braced initializer runs in order, so detail is built from reason before reason is moved
    // into the third field.
    if (error != nullptr) *error = LoadError{kind, "\"" + path + "\": " + reason, std::move(reason)};
    return nullptr;
  };
  platform::FileError openError;
  auto file = platform::ReadOnlyFile::Open(path, &openError);
  if (!file) return fail(LoadError::Kind::kCannotOpen, openError.Reason());

  const std::uint64_t length = file->Length();
  switch (CheckLength(length)) {
    case LengthVerdict::kTooShort:
      return fail(LoadError::Kind::kNotAnImage, std::to_string(length) + " bytes, shorter than the " +
                                                    std::to_string(kHeaderSize) + "-byte header");
    case LengthVerdict::kTooLong:
      return fail(LoadError::Kind::kNotAnImage, std::to_string(length) + " bytes, more payload than " +
                                                    std::to_string(kMaxBlocks) + " blocks can address");
    case LengthVerdict::kFits:
      break;
  }
  // CheckLength passed, so length is at most 196 + 4197311 bytes and the cast cannot truncate.
  const auto size = static_cast<std::size_t>(length);
  // Nothrow allocation turns a memory shortage into a kCannotOpen refusal instead of an exception.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) {
    return fail(LoadError::Kind::kCannotOpen, "no memory for " + std::to_string(size) + " bytes");
  }
  std::string why;
  if (!file->ReadAt(0, std::span<std::uint8_t>(buffer.get(), size), &why)) {
    return fail(LoadError::Kind::kCannotOpen, why);
  }
  return std::unique_ptr<LoadedImage>(new LoadedImage(std::move(file), std::move(buffer), size));
}

}  // namespace korrin::image
