/*
 * Checks that a picture's width and height can be read from its leading bytes, with no need for
 * intact pixel data. PNG and JPEG files are built in memory and cut short at chosen points, then
 * opened as streams. Cut inside the pixel data, a file must fail a full decoding yet still give
 * its size; cut before its size is complete, it must give a bad-input error.
 */
#include "imaging/image_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "png_fixture.h"

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

using MemoryFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The stream reads the vector's own storage, so the vector must outlive it and not be resized
// while it is open.
MemoryFile openBytes(Bytes& bytes) {
  MemoryFile file(fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("fmemopen failed");
  return file;
}

// The file up to the end of its first IDAT chunk's type: the header and nothing of the pixels.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes png = testing::encodeWithLibpng(
      testing::rgbaPicture(width, height, Bytes(std::size_t{width} * height * 4, 200)));
  const std::string type = "IDAT";
  const auto idat = std::search(png.begin(), png.end(), type.begin(), type.end());
  if (idat == png.end()) throw std::runtime_error("no IDAT chunk");
  png.erase(idat + 4, png.end());
  return png;
}

// The file up to a few bytes into its first scan's entropy-coded data.
Bytes jpegHeaderOnly(std::uint32_t width, std::uint32_t height) {
  jpegtest::RawPicture picture;
  picture.width = width;
  picture.height = height;
  picture.sample = jpegtest::flatBlocks();
  Bytes jpeg = jpegtest::encodeRaw(picture);
  jpeg.resize(jpegtest::firstScanData(jpeg) + 4);
  return jpeg;
}

// Accepts any header and discards the rows, so a failed decoding comes from the file and not from
// the sink.
struct PixelCounter final : PixelSink {
  Status start(ImageHeader) override { return {}; }
  bool wantsRow(std::uint32_t) const override { return true; }
  std::span<const std::uint32_t> columns() const override { return column; }
  void putRow(std::uint32_t, std::span<const Rgba16>) override {}
  std::uint32_t column[1] = {0};
};

TEST(ImageHeader, IsReadWithoutDecodingThePixels) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t width, height;
  };
  // Each case is copied because openBytes needs a mutable vector and the list's elements are
  // const.
  for (Case c :
       {Case{"png", pngHeaderOnly(37, 5), 37, 5}, Case{"jpeg", jpegHeaderOnly(40, 24), 40, 24}}) {
    // The files end early: a decoding of their pixels fails.
    PixelCounter pixels;
    EXPECT_FALSE(decodeImage(openBytes(c.file).get(), pixels)) << c.name;

    // A second stream starts again at byte 0, whatever the failed decoding consumed.
    const Result<ImageHeader> header = readImageHeader(openBytes(c.file).get());
    ASSERT_TRUE(header) << c.name << ": " << header.error().message;
    EXPECT_EQ(header->width, c.width) << c.name;
    EXPECT_EQ(header->height, c.height) << c.name;
  }
}

TEST(ImageHeader, FailsWithTheDecodersErrorBeforeTheHeader) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  Bytes png = pngHeaderOnly(3, 2);
  // Signature 8, chunk length 4, type 4 and width 4 make 20 bytes, so the height is missing.
  png.resize(20);  // inside IHDR
  Bytes jpeg = jpegHeaderOnly(16, 16);
  jpeg.resize(jpegtest::findMarker(jpeg, 0xC0));  // before the frame
  for (Case c : {Case{"png", png, "png: truncated file: it ends before the IEND chunk"},
                 Case{"jpeg", jpeg, "invalid JPEG format: Premature end of JPEG file"},
                 Case{"unknown", Bytes{'G', 'I', 'F', '8'}, "image: unknown format"}}) {
    const Result<ImageHeader> header = readImageHeader(openBytes(c.file).get());
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error().kind, ErrorKind::BadInput) << c.name;
    EXPECT_EQ(header.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace imaging
