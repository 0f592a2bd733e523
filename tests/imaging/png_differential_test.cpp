// The decoder against libpng's decoding of the same bytes (libpng_decoder.cpp): the project's
// PNG corpora, and damage of every kind done to PngSuite's files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/png_decoder.h"
#include "libpng_decoder.h"
#include "png_agreement.h"
#include "png_fixture.h"

namespace imaging {
namespace {

using testing::Agreement;
using testing::Outcome;

// The decoder's outcome against libpng's on the same bytes, failing the test where they
// disagree beyond what the readers' differences explain.
Agreement compare(const std::vector<std::uint8_t>& bytes, const std::string& name, bool sampled) {
  Outcome ours(sampled);
  Outcome libpng(sampled);
  decodeInto(&decodePng, bytes.data(), bytes.size(), ours);
  decodeInto(&testing::decodePngWithLibpng, bytes.data(), bytes.size(), libpng);
  const std::string label = name + (sampled ? " sampled" : "");
  EXPECT_TRUE(samePixels(ours, libpng)) << label << ": the pixels differ";
  EXPECT_EQ(ours.sink.header.width, libpng.sink.header.width) << label;
  EXPECT_EQ(ours.sink.header.height, libpng.sink.header.height) << label;
  EXPECT_EQ(ours.sink.header.interlaced, libpng.sink.header.interlaced) << label;
  EXPECT_EQ(ours.sink.header.opaqueRgb8, libpng.sink.header.opaqueRgb8) << label;
  const Agreement agreement = agreementOf(ours, libpng);
  EXPECT_NE(agreement, Agreement::Differ)
      << label << ": \"" << ours.verdict << "\", libpng \"" << libpng.verdict << "\"";
  return agreement;
}

std::vector<std::filesystem::path> pngsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::vector<std::uint8_t> head = testing::readBytes(entry.path());
    if (head.size() >= 8 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::filesystem::path kSuite = std::filesystem::path(TEST_DATA_DIR) / "pngsuite";

// How many comparisons ended each way, printed so a run shows what the table of damage reached.
struct Tally {
  std::array<int, 4> counts{};
  void add(Agreement a) { ++counts[static_cast<std::size_t>(a)]; }
  void print(const char* what) const {
    std::printf("%s: %d alike, %d failed alike in other words, %d failed only here\n", what,
                counts[0], counts[1], counts[2]);
  }
};

TEST(PngAgainstLibpng, TheCorporaDecodeAlike) {
  const std::filesystem::path fuzzCorpus = std::filesystem::path(PROJECT_DIR) / "fuzz" / "corpus";
  // PngSuite's files (its broken x* files among them), and the fuzz targets' seeds.
  std::vector<std::filesystem::path> files = pngsIn(kSuite);
  for (const char* target : {"png", "image"}) {
    for (const auto& file : pngsIn(fuzzCorpus / target)) files.push_back(file);
  }
  ASSERT_GT(files.size(), 190u);
  Tally tally;
  for (const auto& path : files) {
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);
    for (bool sampled : {false, true}) {
      const Agreement agreement = compare(bytes, path.filename().string(), sampled);
      tally.add(agreement);
      if (!path.filename().string().starts_with("damaged-")) {
        EXPECT_EQ(agreement, Agreement::Same) << path.filename();
      }
    }
  }
  // The differential fuzz target's own seeds (the picture work's PNGs, whole and damaged, and
  // what its runs found).
  for (const auto& path : pngsIn(fuzzCorpus / "png_differential")) {
    tally.add(compare(testing::readBytes(path), path.filename().string(), false));
  }
  // The picture work's seeds: a control byte, then the file.
  for (const auto& entry : std::filesystem::directory_iterator(fuzzCorpus / "picture_work")) {
    std::vector<std::uint8_t> bytes = testing::readBytes(entry.path());
    if (bytes.size() < 9 || bytes[2] != 'P') continue;
    bytes.erase(bytes.begin());
    tally.add(compare(bytes, "picture_work/" + entry.path().filename().string(), false));
  }
  tally.print("corpora");
}

struct Chunk {
  std::size_t at;  // offset of its length field
  std::uint32_t length;
  std::string type;
};

std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    chunks.push_back({at, length, std::string(png.begin() + at + 4, png.begin() + at + 8)});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

void fixCrc(std::vector<std::uint8_t>& png, const Chunk& chunk) {
  const std::size_t end = chunk.at + 8 + chunk.length;
  if (end + 4 > png.size()) return;
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, png.data() + chunk.at + 4, chunk.length + 4));
  for (int i = 0; i < 4; ++i) png[end + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// Each PngSuite file cut short at many points, with bits of its image data flipped behind a
// CRC made anew (so the damage reaches the inflater and the unfiltering), and with bytes of
// its chunk structure changed as they are stored (so the CRC or the chunk checks catch them).
TEST(PngAgainstLibpng, DamagedFilesFailAlike) {
  Tally tally;
  for (const auto& path : pngsIn(kSuite)) {
    const std::vector<std::uint8_t> png = testing::readBytes(path);
    const std::string name = path.filename().string();
    for (std::size_t k = 1; k < 16; ++k) {
      const std::vector<std::uint8_t> cut(png.begin(), png.begin() + png.size() * k / 16);
      tally.add(compare(cut, name + " cut at " + std::to_string(cut.size()), k % 2 == 1));
    }
    for (const Chunk& chunk : chunksOf(png)) {
      if (chunk.type == "IDAT") {
        for (std::size_t k = 0; k < 12 && chunk.length > 0; ++k) {
          std::vector<std::uint8_t> damaged = png;
          const std::size_t offset = (chunk.length - 1) * k / 11;
          damaged[chunk.at + 8 + offset] ^= static_cast<std::uint8_t>(1u << (k % 8));
          fixCrc(damaged, chunk);
          tally.add(compare(damaged, name + " IDAT byte " + std::to_string(offset), k % 2 == 1));
        }
      }
      // The length, the type and the CRC of each chunk, and its first byte of data.
      for (std::size_t offset : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{8},
                                 std::size_t{8} + chunk.length}) {
        std::vector<std::uint8_t> damaged = png;
        if (chunk.at + offset >= damaged.size()) continue;
        damaged[chunk.at + offset] ^= 0x21;
        tally.add(
            compare(damaged, name + " " + chunk.type + " byte " + std::to_string(offset), false));
      }
    }
  }
  tally.print("damaged PngSuite files");
}

}  // namespace
}  // namespace imaging
