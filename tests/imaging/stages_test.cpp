/*
 * Runs the Resize and Grayscale stages on real files in a temporary directory and checks the PNG
 * files and errors they leave behind. For pictures that should succeed, the fixture writes the
 * source, has Resize make a 400 x 400 thumbnail of it, has Grayscale read that thumbnail file
 * back, and keeps both results for the test body. Expected pixels follow from which source pixel
 * each canvas pixel samples. The failure tests call a stage directly and compare its message, and
 * in several cases the size of the destination.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "imaging/grayscale.h"
#include "imaging/resize.h"
#include "png_fixture.h"
#include "support/temp_dir.h"

namespace imaging {
namespace {

using testing::PngFixture;
using testing::readBytes;
using testing::readStoredPng;
using testing::rgbaPicture;
using testing::StoredPng;
using testing::writeBytes;

// Reads a pixel from tightly packed 8-bit rows. Any colour type but RGBA is read as three channels
// with alpha 255, so this suits the thumbnail and not the one-byte-per-pixel gray copy.
std::array<std::uint8_t, 4> storedRgba(const StoredPng& png, std::size_t x, std::size_t y) {
  const std::size_t channels = png.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const std::uint8_t* p = png.rows.data() + (y * png.width + x) * channels;
  return {p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}};
}

void expectOnlyCriticalChunks(const StoredPng& png) {
  EXPECT_EQ(png.chunks.front(), "IHDR");
  EXPECT_EQ(png.chunks.back(), "IEND");
  // Written as i + 1 < size rather than i < size - 1, so the unsigned arithmetic cannot wrap.
  for (std::size_t i = 1; i + 1 < png.chunks.size(); ++i) EXPECT_EQ(png.chunks[i], "IDAT");
}

// The results are members because gtest's ASSERT macros need a function returning void, so convert
// cannot hand them back. gtest builds a new fixture for each test, but a second convert within one
// test overwrites the files and members of the first.
class Stages : public ::testing::Test {
 protected:
  // Resize, then Grayscale on the thumbnail, as the request does.
  void convert(const std::vector<std::uint8_t>& picture) {
    // The name is picture.png even when the bytes are a JPEG, so the stages must tell the format
    // from the content.
    writeBytes(dir.path("picture.png"), picture);
    ASSERT_TRUE(Resize(dir.path("picture.png"), dir.path("resized.png")));
    ASSERT_TRUE(Grayscale(dir.path("resized.png"), dir.path("gray.png")));
    thumbnail = readStoredPng(dir.path("resized.png"));
    gray = readStoredPng(dir.path("gray.png"));
    ASSERT_EQ(thumbnail.width, 400u);
    ASSERT_EQ(thumbnail.height, 400u);
    ASSERT_EQ(thumbnail.bitDepth, 8);
    expectOnlyCriticalChunks(thumbnail);
    ASSERT_EQ(gray.colorType, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(gray.width, 400u);
    ASSERT_EQ(gray.height, 400u);
    ASSERT_EQ(gray.bitDepth, 8);
    expectOnlyCriticalChunks(gray);
  }

  TempDir dir;
  StoredPng thumbnail;
  StoredPng gray;
};

TEST_F(Stages, OnePixelFillsTheThumbnailAndItsGrayCopy) {
  convert(testing::encodeWithLibpng(rgbaPicture(1, 1, {200, 100, 50, 255})));
  EXPECT_EQ(thumbnail.colorType, PNG_COLOR_TYPE_RGB);
  // Steps of 7 and 3 both land on 399 (57 * 7 and 133 * 3), so the last row and column are checked
  // too.
  for (std::size_t y = 0; y < 400; y += 7) {
    for (std::size_t x = 0; x < 400; x += 3) {
      ASSERT_EQ(storedRgba(thumbnail, x, y), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
      ASSERT_EQ(gray.rows[y * 400 + x], 124);
    }
  }
}

TEST_F(Stages, SampledTransparencyChoosesTruecolourWithAlpha) {
  // 800 x 800: canvas (0, 0) samples source (1, 1), so only that pixel is made transparent.
  std::vector<std::uint8_t> rgba(800 * 800 * 4, 255);
  // Captures rgba by reference, so the edits add up: the second conversion below still has the
  // transparent pixel at (0, 0).
  auto set = [&](std::size_t x, std::size_t y, std::array<std::uint8_t, 4> p) {
    std::copy(p.begin(), p.end(), rgba.begin() + static_cast<std::ptrdiff_t>((y * 800 + x) * 4));
  };
  set(0, 0, {9, 9, 9, 0});  // never sampled: stays invisible to the thumbnail
  // The alpha channel of the source alone does not decide the colour type: canvas (x, y) takes
  // source (2x + 1, 2y + 1), and all of those are still opaque.
  convert(testing::encodeWithLibpng(rgbaPicture(800, 800, rgba)));
  EXPECT_EQ(thumbnail.colorType, PNG_COLOR_TYPE_RGB);

  set(1, 1, {40, 50, 60, 0});
  set(3, 1, {100, 100, 100, 128});
  set(5, 1, {255, 255, 255, 128});
  set(7, 1, {99, 99, 99, 128});
  convert(testing::encodeWithLibpng(rgbaPicture(800, 800, rgba)));
  ASSERT_EQ(thumbnail.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  // Premultiplying by alpha 0 wipes the colour (40, 50, 60), so zeros are stored.
  EXPECT_EQ(storedRgba(thumbnail, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // Canvas (50, 50, 50, 128) stored straight as floor(floor(50 * 65535 / 128) / 256) = 99.
  EXPECT_EQ(storedRgba(thumbnail, 1, 0), (std::array<std::uint8_t, 4>{99, 99, 99, 128}));
  EXPECT_EQ(storedRgba(thumbnail, 2, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 128}));
  // Canvas (4, 0) samples source (9, 1), which was never changed from opaque white.
  EXPECT_EQ(storedRgba(thumbnail, 4, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(gray.rows[0], 0);
  // 99 * 128 / 255 = 49.7 is cut to 49, while the canvas held 50: the gray stage works from the
  // thumbnail file, not from the canvas.
  EXPECT_EQ(gray.rows[1], 49);  // the stored (99, 99, 99, 128), premultiplied again
  EXPECT_EQ(gray.rows[2], 128);
  EXPECT_EQ(gray.rows[4], 255);
}

TEST_F(Stages, GrayCopyOfOpaqueColours) {
  // The expected grays fit the usual weights 0.299, 0.587 and 0.114, rounded to nearest: pure
  // green gives 149.7 and so 150, and (200, 100, 50) gives 124.2 and so 124.
  const std::vector<std::pair<std::array<std::uint8_t, 3>, int>> colours = {
      {{255, 255, 255}, 255}, {{0, 0, 0}, 0},         {{255, 0, 0}, 76},    {{0, 255, 0}, 150},
      {{0, 0, 255}, 29},      {{128, 128, 128}, 128}, {{200, 100, 50}, 124}};
  std::vector<std::uint8_t> rgba;
  for (const auto& [rgb, unused] : colours) rgba.insert(rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
  // 7 x 1 source: column k of the canvas band [400k/7, 400(k+1)/7) shows colour k.
  convert(testing::encodeWithLibpng(rgbaPicture(7, 1, rgba)));
  for (std::size_t k = 0; k < colours.size(); ++k) {
    // The middle of band k, clear of rounding at the edges: k = 0 gives 28 in [0, 57.1), k = 6
    // gives 371 in [342.9, 400).
    const std::size_t dx = (400 * k + 200) / 7;
    EXPECT_EQ(gray.rows[399 * 400 + dx], colours[k].second) << k;
  }
}

TEST_F(Stages, LargeTrueColourPictureSamplesTheRightPixels) {
  // 1600 x 800 gray-coded picture: r carries x / 8, g carries y / 4, b marks x parity.
  PngFixture fixture;
  fixture.width = 1600;
  fixture.height = 800;
  fixture.colorType = PNG_COLOR_TYPE_RGB;
  fixture.bitDepth = 16;
  // In the high bytes r holds x / 8 and b holds x & 7, which together pin x exactly. The largest
  // values, 1599 << 5 and 799 << 6, still fit 16 bits. The low byte 0xFF in b would show up as one
  // too many if samples were rounded to 8 bits instead of cut.
  for (std::uint32_t y = 0; y < 800; ++y) {
    for (std::uint32_t x = 0; x < 1600; ++x) {
      fixture.samples.insert(
          fixture.samples.end(),
          {static_cast<std::uint16_t>(x << 5), static_cast<std::uint16_t>(y << 6),
           static_cast<std::uint16_t>((x & 7) << 8 | 0xFF)});
    }
  }
  convert(testing::encodeWithLibpng(fixture));
  EXPECT_EQ(storedRgba(thumbnail, 0, 0),
            (std::array<std::uint8_t, 4>{(2 << 5) >> 8, (1 << 6) >> 8, 2, 255}));
  // The last canvas pixel samples source (4 * 399 + 2, 2 * 399 + 1) = (1598, 799), giving (199,
  // 199, 6).
  EXPECT_EQ(storedRgba(thumbnail, 399, 399),
            (std::array<std::uint8_t, 4>{(1598 << 5) >> 8, (799 << 6) >> 8, 1598 & 7, 255}));
}

TEST_F(Stages, JpegThumbnailsAreOpaqueAndAFrameWithoutLinesFailsResize) {
  const std::vector<std::uint8_t> jpeg =
      readBytes(std::string(TEST_DATA_DIR) + "/jpeg/testorig.jpg");
  convert(jpeg);
  EXPECT_EQ(thumbnail.colorType, PNG_COLOR_TYPE_RGB);

  // The same file with the frame header's height set to 0: no lines to show.
  std::vector<std::uint8_t> empty = jpeg;
  // Starts after the two-byte SOI marker and hops from segment to segment. The big-endian length
  // counts its own two bytes but not the marker, hence the extra 2. The walk relies on the file
  // having a baseline frame header (0xC0).
  std::size_t sof = 2;
  while (!(empty[sof] == 0xFF && empty[sof + 1] == 0xC0))
    sof += 2 + (empty[sof + 2] << 8 | empty[sof + 3]);
  // After the marker, the length and the precision byte, the height lies at offsets 5 and 6; the
  // width behind it stays 227.
  empty[sof + 5] = empty[sof + 6] = 0;
  writeBytes(dir.path("picture.jpg"), empty);
  const Status resized = Resize(dir.path("picture.jpg"), dir.path("resized.png"));
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().message,
            "image: a picture of 227x0 pixels has no lines to make a thumbnail of");
  // convert had left a full thumbnail under this name, so size 0 shows that the failed run
  // truncated it.
  EXPECT_EQ(std::filesystem::file_size(dir.path("resized.png")), 0u);
}

TEST_F(Stages, UnknownFormatsFail) {
  // Plain text, nothing at all, the PNG signature one byte short of its eight, and the first byte
  // of a JPEG marker.
  for (const std::string& content : {std::string("not a picture, just text\n"), std::string(),
                                     std::string("\x89PNG\r\n\x1a"), std::string("\xFF")}) {
    writeBytes(dir.path("picture.jpg"), std::vector<std::uint8_t>(content.begin(), content.end()));
    for (auto stage : {&Resize, &Grayscale}) {
      const Status status = stage(dir.path("picture.jpg"), dir.path("out.png"));
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, "image: unknown format");
      // The destination was created before decoding and stays behind, empty.
      EXPECT_EQ(std::filesystem::file_size(dir.path("out.png")), 0u);
    }
  }
}

// Creating the destination first, as with separate files, would truncate the source before it was
// read.
TEST_F(Stages, DecodesBeforeWritingWhenSourceIsDestination) {
  writeBytes(dir.path("resized.png"), testing::encodeWithLibpng(rgbaPicture(1, 1, {1, 2, 3, 255})));
  ASSERT_TRUE(Resize(dir.path("resized.png"), dir.path("resized.png")));
  EXPECT_EQ(storedRgba(readStoredPng(dir.path("resized.png")), 399, 399),
            (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  ASSERT_TRUE(Grayscale(dir.path("resized.png"), dir.path("resized.png")));
  EXPECT_EQ(readStoredPng(dir.path("resized.png")).colorType, PNG_COLOR_TYPE_GRAY);
}

TEST_F(Stages, FileFailuresAreReported) {
  writeBytes(dir.path("picture.png"), testing::encodeWithLibpng(rgbaPicture(1, 1, {1, 2, 3, 255})));
  std::filesystem::create_directory(dir.path("locked"));
  std::filesystem::permissions(
      dir.path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes anywhere; the locked case needs a user
  // A source that is not the picture's own file is never opened (a pipe would wait for ever).
  ASSERT_EQ(::mkfifo(dir.path("fifo.png").c_str(), 0600), 0);
  // The link leads to a good picture, so the refusal is due to the link itself.
  std::filesystem::create_symlink(dir.path("picture.png"), dir.path("link.png"));
  struct Case {
    std::filesystem::path src, dest;
    std::string prefix;
  } cases[] = {
      {dir.path("missing.png"), dir.path("out.png"), "open " + dir.path("missing.png") + ": "},
      {dir.path("fifo.png"), dir.path("out.png"),
       "open " + dir.path("fifo.png") + ": is a named pipe"},
      {dir.path("link.png"), dir.path("out.png"),
       "open " + dir.path("link.png") + ": is a symbolic link"},
      {dir.path("picture.png"), dir.path("no-such-dir/out.png"), "create "},
      {dir.path("picture.png"), "/dev/full", "create /dev/full: is a device"},
      {dir.path("picture.png"), dir.path("locked/out.png"), "create "},
  };
  for (const Case& c : cases) {
    if (root && c.dest.parent_path() == dir.path("locked")) continue;
    for (auto stage : {&Resize, &Grayscale}) {
      const Status status = stage(c.src, c.dest);
      ASSERT_FALSE(status) << c.dest;
      // rfind with position 0 can match only at the start, so this is a prefix test; the system's
      // own wording after the prefix is left open.
      EXPECT_EQ(status.error().message.rfind(c.prefix, 0), 0u) << status.error().message;
    }
  }
}

TEST_F(Stages, OutputIsCreatedWithMode0666BeforeTheUmask) {
  // The umask belongs to the whole process, so it is put back right after the conversion, before
  // any assertion here can leave the test. 0666 without the bits of 022 is 0644.
  const mode_t previous = ::umask(022);
  convert(testing::encodeWithLibpng(rgbaPicture(1, 1, {1, 2, 3, 255})));
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path("resized.png")).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(Stages, DamagedPngFailsWithDecoderError) {
  auto png = testing::encodeWithLibpng(rgbaPicture(1, 1, {1, 2, 3, 255}));
  // Removes the 12-byte IEND chunk and the last 8 bytes of the chunk before it.
  png.resize(png.size() - 20);
  writeBytes(dir.path("cut.png"), png);
  const Status status = Resize(dir.path("cut.png"), dir.path("out.png"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "png: truncated file: it ends before the IEND chunk");
  EXPECT_EQ(std::filesystem::file_size(dir.path("out.png")), 0u);
}

}  // namespace
}  // namespace imaging
