/*
 * Checks the maker that builds a DetectLabels request body, and its SHA-256, while the image
 * arrives in pieces. Each round goes begin, any number of take calls through feed, then finish
 * with the length the file turned out to have. The results are compared with a body encoded in one
 * go from the whole image. Further tests cover the size bound, lengths that disagree and reuse of
 * one maker.
 */
#include "aws/detect_labels_body.h"

#include <gtest/gtest.h>

#include "aws/crypto.h"
#include "base/base64.h"

namespace {

namespace rekognition = aws::rekognition;

std::string imageOfSize(std::size_t size) {
  std::string image(size, '\0');
  // The i / 7 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is 36. A
  // piece lost or put in the wrong place therefore changes the body.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 131 + i / 7);
  return image;
}

// The JSON around the base64 text takes 22 characters, so 3 image bytes give a body of 26 and 4
// bytes give 30.
std::string expectedBody(const std::string& image) {
  return R"({"Image":{"Bytes":")" + base64::encode(image) + R"("}})";
}

// Gives `image` to `maker` in pieces whose sizes go round `pieces`.
void feed(rekognition::DetectLabelsBodyMaker& maker, std::string_view image,
          std::initializer_list<std::size_t> pieces) {
  // Piece sizes must not be 0, or the loop would never end. An empty image makes no take call at
  // all. Ten bytes with pieces {1, 5, 2} arrive as 1, 5, 2, 1, 1.
  for (auto size = pieces.begin(); !image.empty();) {
    const std::size_t n = std::min(*size, image.size());
    maker.take(std::as_bytes(std::span(image.data(), n)));
    image.remove_prefix(n);
    if (++size == pieces.end()) size = pieces.begin();
  }
}

// The body and its hash, checked against the body made by the whole-buffer encoder.
void expectBodyOf(const std::optional<rekognition::DetectLabelsBody>& body,
                  const std::string& image) {
  ASSERT_TRUE(body.has_value());
  const std::string expected = expectedBody(image);
  EXPECT_EQ(body->text, expected);
  EXPECT_EQ(body->sha256Hex, aws::crypto::sha256Hex(expected));
  EXPECT_EQ(body->imageBytes, image.size());
  // The size computed ahead from the image length alone must match the real body exactly, padding
  // included.
  EXPECT_EQ(rekognition::detectLabelsBodySize(image.size()), expected.size());
}

TEST(DetectLabelsBody, TheImageInBase64InItsJson) {
  for (const auto& [image, body] : std::initializer_list<std::pair<std::string, std::string>>{
           {"\x89PNG", R"({"Image":{"Bytes":"iVBORw=="}})"},
           {"abc", R"({"Image":{"Bytes":"YWJj"}})"},
           {std::string(1, '\0'), R"({"Image":{"Bytes":"AA=="}})"},
           {"", R"({"Image":{"Bytes":""}})"},
       }) {
    rekognition::DetectLabelsBodyMaker maker(10);
    maker.begin(image.size());
    // One more than the image's size hands it over in a single piece and keeps the piece size
    // above 0 for the empty image.
    feed(maker, image, {image.size() + 1});
    const auto made = maker.finish(image.size());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text, body);
    EXPECT_EQ(made->sha256Hex, aws::crypto::sha256Hex(body));
  }
}

TEST(DetectLabelsBody, PiecesOfAnySizeMakeTheSameBody) {
  // Each remainder mod 3 of small images and of images around a 48 KiB read; pieces that cut
  // groups at every place, and a round of uneven ones (a download's pieces are any size).
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 49151, 49152, 49153, 300001}) {
    const std::string image = imageOfSize(size);
    for (std::initializer_list<std::size_t> pieces : {std::initializer_list<std::size_t>{1},
                                                      {2},
                                                      {4},
                                                      {1, 5, 2, 16384, 3, 7},
                                                      {16384},
                                                      {65536},
                                                      {1 << 20}}) {
      // Pieces of 1 or 2 bytes would need up to 300001 calls on the large images; the small sizes
      // already cover those cuts.
      if (pieces.size() == 1 && *pieces.begin() < 3 && size > 5000) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes, pieces from " << *pieces.begin());
      // The announced length is optional, and the body must be the same with and without it.
      for (const std::optional<std::uint64_t> announced :
           {std::optional<std::uint64_t>(size), std::optional<std::uint64_t>()}) {
        // The bound equals the largest size in the list, so that image just fits.
        rekognition::DetectLabelsBodyMaker maker(300001);
        maker.begin(announced);
        feed(maker, image, pieces);
        expectBodyOf(maker.finish(size), image);
      }
    }
  }
}

TEST(DetectLabelsBody, OnlyAWholeImageWithinTheBoundIsGiven) {
  // An image is given only if it was begun, never passed the bound, and has exactly the length
  // named at finish. In the row finished at the bound, 6 bytes were taken with a bound of 5, so
  // finish(5) must not hide the excess.
  const struct {
    const char* what;
    std::uint64_t bound;
    bool begun;
    std::optional<std::uint64_t> announced;
    std::string image;
    std::uint64_t finishedAt;
    bool given;
  } cases[] = {
      {"as long as the bound", 6, true, std::nullopt, "abcdef", 6, true},
      {"announced as long as the bound", 6, true, 6, "abcdef", 6, true},
      {"announced beyond the bound", 5, true, 6, "abcde", 5, false},
      {"taken beyond the bound", 5, true, std::nullopt, "abcdef", 6, false},
      {"taken beyond the bound, finished at it", 5, true, std::nullopt, "abcdef", 5, false},
      {"shorter than the file", 10, true, std::nullopt, "abc", 4, false},
      {"longer than the file", 10, true, std::nullopt, "abcd", 3, false},
      {"never begun", 10, false, std::nullopt, "abc", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rekognition::DetectLabelsBodyMaker maker(c.bound);
    if (c.begun) maker.begin(c.announced);
    feed(maker, c.image, {2});
    const auto made = maker.finish(c.finishedAt);
    EXPECT_EQ(made.has_value(), c.given);
    if (made) expectBodyOf(made, c.image);
    // Spent: nothing is given twice, whatever happened.
    EXPECT_FALSE(maker.finish(c.finishedAt));
  }
}

TEST(DetectLabelsBody, EachBeginStartsAfresh) {
  rekognition::DetectLabelsBodyMaker maker(5);
  // A body cut off (a failed download) and one beyond the bound leave nothing behind.
  maker.begin(std::nullopt);
  feed(maker, "xyz", {2});
  maker.begin(std::nullopt);
  // The sixth byte passes the bound of 5; begin has to clear that state too, not just the bytes.
  feed(maker, "abcdef", {3});
  maker.begin(3);
  feed(maker, "abc", {1});
  expectBodyOf(maker.finish(3), "abc");
  // A maker whose body was already given out can be begun again.
  maker.begin(std::nullopt);
  feed(maker, "de", {1});
  expectBodyOf(maker.finish(2), "de");
}

}  // namespace
