/*
 * Checks how a picture is sent to the label service and judged by the labels that come back. A
 * picture within the service's limits goes inline as base64, one beyond them goes as a JPEG copy,
 * and the failures tried here let the picture pass with a log entry. The tests build PNGs of exact
 * dimensions and byte counts, script the service's answers, and decode the recorded request bodies
 * to see which bytes really went out. The script is shared between a test and its session, so
 * outcomes are set before a screening and the sent requests read after it.
 */
#include "intake/screening.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <optional>

#include "../aws/fake_session.h"
#include "support/temp_dir.h"

namespace {

// A gray PNG of the given size, its rows all `shade`, with an ancillary chunk of `padding`
// bytes before the pixels (decoders skip it) to make the file as large as a test needs.
std::string grayPng(std::uint32_t width, std::uint32_t height, std::uint8_t shade,
                    std::size_t padding = 0) {
  // A PNG chunk is a big-endian data length, a four-letter type, the data and a CRC, so it adds 12
  // bytes to its data.
  auto chunk = [](std::string_view type, const std::string& data) {
    std::string out;
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(data.size() >> shift & 0xff));
    out.append(type).append(data);
    // The CRC covers the type and the data but not the length, hence the start at byte 4.
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(out.size() - 4));
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(crc >> shift & 0xff));
    return out;
  };
  std::string header;
  for (std::uint32_t v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<char>(v >> shift & 0xff));
  }
  header.append({8, 0, 0, 0, 0});  // 8-bit gray, deflate, adaptive filters, no interlace
  std::string rows;
  // Each row begins with filter byte 0 (none), so it takes width + 1 bytes before compression.
  for (std::uint32_t y = 0; y < height; ++y)
    rows.append(1, '\0').append(width, static_cast<char>(shade));
  // compressBound gives room for the worst case; compress2 then sets packedSize to the length it
  // used, and the resize drops the rest. Rows this uniform pack so tightly that even a picture
  // 10001 pixels wide stays far below the byte limit unless padding is added.
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9);
  packed.resize(packedSize);
  std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", header);
  // The lower-case first letter marks the chunk as ancillary, which lets a decoder pass over a
  // type it does not know.
  if (padding > 0) png += chunk("prVt", std::string(padding, 'p'));
  return png + chunk("IDAT", packed) + chunk("IEND", "");
}

// The picture inside a DetectLabels body: its base64 decoded.
std::string imageOf(const std::string& body) {
  // The body has to be exactly this prefix, the base64 text and the three closing characters "}}
  // that the 3 takes off.
  const std::string prefix = R"({"Image":{"Bytes":")";
  const std::string encoded = body.substr(prefix.size(), body.size() - prefix.size() - 3);
  std::string out(encoded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is cut for each "=".
  // "SlBFR0RBVEE=" is 12 characters, decodes to 9 bytes and is cut to the 8 of "JPEGDATA".
  out.resize(static_cast<std::size_t>(n) - (encoded.ends_with("==")  ? 2
                                            : encoded.ends_with("=") ? 1
                                                                     : 0));
  return out;
}

// The size a JPEG's frame header gives (SOF0 at the first FF C0).
std::pair<std::uint32_t, std::uint32_t> jpegSize(const std::string& jpeg) {
  // After the two marker bytes come a two-byte length and one byte of precision, so the height is
  // at offset 5 and the width at 7, both big-endian. The pair returned has the width first. Going
  // through unsigned char keeps bytes above 0x7F from turning negative.
  const std::size_t sof = jpeg.find("\xFF\xC0");
  auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(jpeg.at(i))}; };
  return {byte(sof + 7) << 8 | byte(sof + 8), byte(sof + 5) << 8 | byte(sof + 6)};
}

using testing_aws::answer;
using testing_aws::Script;
using Names = std::vector<std::string>;

TEST(Screening, EveryLabelIsKeptAndCatAnywhereRefuses) {
  // The cases amount to a case-sensitive search for "Cat" anywhere in a name: "Cattle" and
  // "Siamese Cat" refuse, while "Bobcat" and "CAT" do not.
  const struct {
    Names labels;
    bool ok;
  } cases[] = {
      {{"Animal", "Cat", "Pet"}, false},
      {{}, true},
      {{"Dog", "Pet", "Animal"}, true},
      {{"Cattle"}, false},
      {{"Caterpillar"}, false},
      {{"Catamaran"}, false},
      {{"Bobcat"}, true},
      {{"Wildcat"}, true},
      {{"cat"}, true},
      {{"CAT"}, true},
      {{"Siamese Cat"}, false},
      {{"Cat", "Dog", "Cat"}, false},  // a refusal does not stop the walk through the labels
  };
  for (const auto& c : cases) {
    const Verdict verdict = judgeLabels(c.labels);
    EXPECT_EQ(verdict.ok, c.ok) << formatLabels(c.labels);
    // The labels come back in their order with duplicates kept, also when the picture is refused.
    EXPECT_EQ(verdict.labels, c.labels);
  }
}

TEST(Screening, LabelsLogLine) {
  EXPECT_EQ(formatLabels({}), "[]");
  EXPECT_EQ(formatLabels({"Dog"}), "[Dog]");
  EXPECT_EQ(formatLabels({"Dog", "Pet", "Animal"}), "[Dog Pet Animal]");
  // Names are joined by single spaces, so an empty last name shows as a space before the bracket.
  EXPECT_EQ(formatLabels({"Golden Retriever", ""}), "[Golden Retriever ]");
  // A name cannot end the line or forge another; the verdict still reads the names as they are.
  const std::string withNul("\tCat\0", 5);
  // Control characters are written as escapes, but a bracket inside a name stays as it is, so the
  // line cannot be split back into names with certainty.
  EXPECT_EQ(formatLabels({"Dog]\nDone: forged", withNul}), "[Dog]\\nDone: forged \\tCat\\x00]");
  EXPECT_FALSE(judgeLabels({withNul}).ok);
}

class ScreenImage : public testing::Test {
 protected:
  // Log entries go to standard output, so it is captured around the call. Each call replaces log,
  // which therefore holds the entries of the latest screening alone.
  Verdict screen(const std::string& path) {
    testing::internal::CaptureStdout();
    Verdict verdict = screenImage(session, path);
    log = testing::internal::GetCapturedStdout();
    return verdict;
  }

  TempDir dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Built from script, so it has to be declared after it: members are initialised in order of
  // declaration. Tests go on changing the script's outcomes once the session exists.
  aws::Session session = testing_aws::scriptedSession(script);
  std::string log;
};

TEST_F(ScreenImage, SendsTheFileAndJudgesTheLabels) {
  script->outcomes = {
      answer(200, R"({"Labels":[{"Name":"Animal"},{"Name":"Cat"},{"Name":"Pet"}]})")};
  // These bytes are no picture and have no header to read dimensions from, yet they are sent: only
  // the size in bytes counts then.
  const Verdict verdict = screen(dir.write("cat.jpg", "JPEGDATA"));
  EXPECT_FALSE(verdict.ok);
  EXPECT_EQ(verdict.labels, (Names{"Animal", "Cat", "Pet"}));
  EXPECT_EQ(log, "");
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0].body, R"({"Image":{"Bytes":"SlBFR0RBVEE="}})");
}

TEST_F(ScreenImage, FailuresPassThePictureWithOneLogEntry) {
  const std::string directory = dir.path("a-directory");
  ::mkdir(directory.c_str(), 0700);
  // Put in the picture's place after the download: never opened (a pipe would wait for a
  // writer for ever) nor followed.
  const std::string fifo = dir.path("fifo.jpg");
  ::mkfifo(fifo.c_str(), 0600);
  const std::string link = dir.path("link.jpg");
  ::symlink(dir.write("target.jpg", "JPEGDATA").c_str(), link.c_str());
  // sent is the number of requests that went out. It is 0 where the file cannot be opened or is
  // empty, since the parameter check fails before sending. The answer with status 400 is final
  // after one request, while the transport failure is tried four times.
  const struct {
    std::string path;
    std::vector<Result<net::Response>> outcomes;
    std::string log;
    std::size_t sent;
  } cases[] = {
      {dir.path("missing.jpg"), {answer(200, "{}")}, "Could not open image for recognition\n", 0},
      {directory, {answer(200, "{}")}, "Could not open image for recognition\n", 0},
      {fifo, {answer(200, "{}")}, "Could not open image for recognition\n", 0},
      {link, {answer(200, "{}")}, "Could not open image for recognition\n", 0},
      {dir.write("empty.jpg", ""),
       {answer(200, "{}")},
       "Could not perform image recognition: InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, DetectLabelsInput.Image.Bytes.\n\n",
       0},
      {dir.write("bad.jpg", "x"),
       {answer(
           400,
           R"({"__type":"InvalidImageFormatException","Message":"Request has invalid image format"})",
           {{"x-amzn-RequestId", "r1"}})},
       "Could not perform image recognition: InvalidImageFormatException: Request has invalid "
       "image format\n\tstatus code: 400, request id: r1\n",
       1},
      {dir.write("down.jpg", "x"),
       {std::unexpected(testing_aws::transportFailure())},
       "Could not perform image recognition: RequestError: send request failed\ncaused by: Recv "
       "failure: Connection reset by peer\n",
       4},
  };
  for (const auto& c : cases) {
    // The script keeps requests from one screening to the next, so the count has to start again
    // for each case.
    script->sent.clear();
    script->outcomes = c.outcomes;
    const Verdict verdict = screen(c.path);
    EXPECT_TRUE(verdict.ok) << c.path;
    EXPECT_TRUE(verdict.labels.empty()) << c.path;
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(script->sent.size(), c.sent) << c.path;
  }
}

TEST_F(ScreenImage, MissingCredentialsFailOpen) {
  session = testing_aws::scriptedSession(script, {});
  // An answer without labels would pass the picture too, so the verdict alone proves little; the
  // log and the empty list of requests show that nothing was sent.
  script->outcomes = {answer(200, "{}")};
  const Verdict verdict = screen(dir.write("dog.jpg", "x"));
  EXPECT_TRUE(verdict.ok);
  EXPECT_TRUE(log.starts_with(
      "Could not perform image recognition: NoCredentialProviders: no valid providers in chain\n"))
      << log;
  EXPECT_TRUE(script->sent.empty());
}

}  // namespace

namespace {

TEST_F(ScreenImage, PicturesWithinTheServiceLimitsAreSentAsTheyAre) {
  // The padding leaves out the 12 bytes its own chunk adds, so edge.png is exactly 5,242,880
  // bytes. Its sides of 10000 and 80 are also the last values accepted, and small.png has them the
  // other way round.
  for (const auto& [name, png] : std::initializer_list<std::pair<std::string, std::string>>{
           {"small.png", grayPng(80, 10000, 9)},
           {"edge.png", grayPng(10000, 80, 9, 5'242'880 - grayPng(10000, 80, 9).size() - 12)},
       }) {
    SCOPED_TRACE(name);
    script->sent.clear();
    script->outcomes = {answer(200, R"({"Labels":[{"Name":"Dog"}]})")};
    const std::string path = dir.write(name, png);
    ASSERT_LE(png.size(), 5'242'880u);
    EXPECT_TRUE(screen(path).ok);
    ASSERT_EQ(script->sent.size(), 1u);
    EXPECT_EQ(imageOf(script->sent[0].body), png);
    EXPECT_EQ(log, "");
  }
}

TEST_F(ScreenImage, PicturesBeyondTheServiceLimitsAreScreenedThroughAJpegCopy) {
  // The longer side is brought down to 1920 and the shorter is kept at 80 or more. 2000x10001
  // becomes 384x1920, as 2000 * 1920 / 10001 is 383.96. 10001x100 would come out 19 high and is
  // raised to 80, giving up its proportions. 79x500 is enlarged to 80x506. bytes.png is too large
  // in bytes alone, so it keeps its dimensions.
  const struct {
    std::string name;
    std::string png;
    std::pair<std::uint32_t, std::uint32_t> copy;
  } cases[] = {
      {"bytes.png", grayPng(400, 300, 9, 5'242'881), {400, 300}},
      {"wide.png", grayPng(10001, 100, 9), {1920, 80}},
      {"tall.png", grayPng(2000, 10001, 9), {384, 1920}},
      {"narrow.png", grayPng(79, 500, 9), {80, 506}},
      {"tiny.png", grayPng(10, 10, 9), {80, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script->sent.clear();
    script->outcomes = {answer(200, R"({"Labels":[{"Name":"Cat"}]})")};
    const Verdict verdict = screen(dir.write(c.name, c.png));
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.labels, Names{"Cat"});
    EXPECT_EQ(log, "");
    ASSERT_EQ(script->sent.size(), 1u);
    const std::string copy = imageOf(script->sent[0].body);
    // Has to stop the test on failure, because jpegSize reads fixed offsets that mean nothing in
    // another format.
    ASSERT_TRUE(copy.starts_with("\xFF\xD8\xFF")) << "not a JPEG";
    EXPECT_EQ(jpegSize(copy), c.copy);
  }
}

TEST_F(ScreenImage, AnOversizedPictureThatCannotBeDecodedPassesWithTheDecodersError) {
  // The answer ready here would refuse the picture, so a passing verdict shows it was not used.
  script->outcomes = {answer(200, R"({"Labels":[{"Name":"Cat"}]})")};
  const Verdict text = screen(dir.write("big.jpg", std::string(5'242'881, 'x')));
  EXPECT_TRUE(text.ok);
  EXPECT_EQ(log, "Could not perform image recognition: image: unknown format\n");

  std::string cut = grayPng(10001, 300, 9);
  // The last 40 bytes are the 12 of IEND, the 4 of the IDAT checksum and 24 of pixel data. The
  // header survives, so the width of 10001 still calls for a copy, and decoding fails on the
  // pixels.
  cut.resize(cut.size() - 40);
  const Verdict truncated = screen(dir.write("cut.png", cut));
  EXPECT_TRUE(truncated.ok);
  EXPECT_TRUE(log.starts_with("Could not perform image recognition: png: ")) << log;
  // Nothing clears the list between the two screenings, so this covers both.
  EXPECT_TRUE(script->sent.empty());
}

// The handler's copy comes from its picture work: asked for only when the service would refuse
// the picture inline, sent as it is given, and its failure passes the picture.
TEST_F(ScreenImage, TheCopyIsAskedOfItsSourceOnlyForAPictureBeyondTheLimits) {
  const std::string within = dir.write("within.png", grayPng(400, 300, 9));
  const std::string beyond = dir.write("beyond.png", grayPng(10001, 100, 9));
  int asked = 0;
  Result<std::string> given = std::string("\xFF\xD8\xFF given copy");
  // Captures given by reference, so assigning to it later changes what the next request for a copy
  // returns.
  const ScreeningCopySource source = [&] {
    ++asked;
    return given;
  };
  auto screenWith = [&](const std::string& path) {
    script->sent.clear();
    script->outcomes = {answer(200, R"({"Labels":[{"Name":"Dog"}]})")};
    testing::internal::CaptureStdout();
    Verdict verdict = screenImage(session, path, source);
    log = testing::internal::GetCapturedStdout();
    return verdict;
  };

  EXPECT_TRUE(screenWith(within).ok);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(imageOf(script->sent[0].body), grayPng(400, 300, 9));

  EXPECT_TRUE(screenWith(beyond).ok);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(imageOf(script->sent[0].body), *given);

  // The source is asked again for the same picture, so no copy is kept from the earlier screening.
  // Of the error, the log shows the message but neither its kind nor its type.
  given = std::unexpected(Error{ErrorKind::BadInput, "ImageError", "png: truncated file"});
  const Verdict failed = screenWith(beyond);
  EXPECT_TRUE(failed.ok);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(script->sent.empty());
  EXPECT_EQ(log, "Could not perform image recognition: png: truncated file\n");
}

// The handler's body comes from its download: sent for a picture taken inline when it holds as
// many bytes as the file (bytes that differ from the file's show which body went), never for a
// picture screened through a copy; either way the maker holds nothing afterwards.
TEST_F(ScreenImage, APictureTakenInlineGoesInTheBodyItsDownloadMade) {
  const std::string wide = grayPng(10001, 100, 9);
  const std::string copy = "\xFF\xD8\xFF given copy";
  const struct {
    const char* what;
    std::string file;
    std::string made;
    std::string sent;
  } cases[] = {
      {"of the file's length", "JPEGDATA", "MADEBODY", "MADEBODY"},
      {"of another length", "JPEGDATA", "MADE", "JPEGDATA"},
      {"through a copy", wide, wide, copy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("pic.png", c.file);
    // A new maker for each case, because screening uses up what it holds. It is fed the plain
    // picture bytes, as a download would do, and makes the encoded body from them.
    aws::rekognition::DetectLabelsBodyMaker maker(kServiceMaxBytes);
    maker.begin(std::nullopt);
    maker.take(std::as_bytes(std::span(c.made)));
    script->sent.clear();
    script->outcomes = {answer(200, R"({"Labels":[{"Name":"Dog"}]})")};
    testing::internal::CaptureStdout();
    const Verdict verdict = screenImage(
        session, path, [&]() -> Result<std::string> { return copy; }, maker);
    log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(verdict.ok);
    EXPECT_EQ(log, "");
    ASSERT_EQ(script->sent.size(), 1u);
    EXPECT_EQ(imageOf(script->sent[0].body), c.sent);
    // Asked with the very length that was fed, so a body still held would not be turned down for
    // its length.
    EXPECT_FALSE(maker.finish(c.made.size()));
  }
}

TEST(Screening, TakenInlineByTheServicesLimits) {
  // The limits are inclusive: up to 5,242,880 bytes (5 * 1024 * 1024), and sides from 80 to 10000.
  // A picture has to meet all of them, so 300x79 is turned down at 100 bytes. Without a header the
  // byte count decides alone.
  const struct {
    std::uint64_t bytes;
    std::optional<imaging::ImageHeader> header;
    bool inline_;
  } cases[] = {
      {5'242'880, imaging::ImageHeader{10'000, 80}, true},
      {5'242'881, imaging::ImageHeader{400, 300}, false},
      {100, imaging::ImageHeader{10'001, 300}, false},
      {100, imaging::ImageHeader{300, 79}, false},
      {100, std::nullopt, true},  // no header the decoders read: the service judges it
      {5'242'881, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takenInline(c.bytes, c.header), c.inline_) << c.bytes;
  }
}

}  // namespace
