#pragma once

// What the PNG decoder and libpng's decoding (libpng_decoder.h) are to agree on for the same
// bytes, shared by the differential test and the differential fuzz target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/image_error.h"
#include "imaging/pixel_sink.h"

namespace imaging::testing {

// Every call the decoder makes into its sink: the header, the wanted rows (all of them, or a
// sampler's kind of request: a few rows, columns out of order and repeated) and the stored rows
// of opaque RGB.
class TracingSink final : public PixelSink, public RgbRowSink {
 public:
  // maxPixels: pictures larger than this are refused at the header, by both decoders alike.
  explicit TracingSink(bool sampled, std::uint64_t maxPixels = UINT64_MAX)
      : sampled_(sampled), maxPixels_(maxPixels) {}

  Status start(ImageHeader h) override {
    header = h;
    if (std::uint64_t{h.width} * h.height > maxPixels_) {
      return imageFailure(ErrorKind::BadInput, "picture too large to compare");
    }
    columns_.clear();
    if (sampled_) {
      columns_ = {h.width - 1, 0, 0, h.width / 2, h.width / 3, 1 % h.width};
    } else {
      for (std::uint32_t x = 0; x < h.width; ++x) columns_.push_back(x);
    }
    return {};
  }
  bool wantsRow(std::uint32_t y) const override {
    return !sampled_ || y == 0 || y == header.height / 2 || y == header.height - 1 || y == 2;
  }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override {
    std::vector<std::uint16_t> samples;
    for (const Rgba16& p : pixels) samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
    rows.emplace_back(y, std::move(samples));
  }
  RgbRowSink* rgbRows() override { return this; }
  void putRgbRow(std::uint32_t y, std::span<const std::uint8_t> rgb) override {
    storedRows.emplace_back(y, std::vector<std::uint8_t>(rgb.begin(), rgb.end()));
  }

  ImageHeader header;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> rows;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> storedRows;

 private:
  bool sampled_;
  std::uint64_t maxPixels_;
  std::vector<std::uint32_t> columns_;
};

struct Outcome {
  explicit Outcome(bool sampled, std::uint64_t maxPixels = UINT64_MAX) : sink(sampled, maxPixels) {}
  std::string verdict;  // "ok" or the error text
  TracingSink sink;
};

using Decoder = Status (*)(std::FILE*, PixelSink&);

inline void decodeInto(Decoder decoder, const std::uint8_t* bytes, std::size_t size,
                       Outcome& outcome) {
  std::vector<std::uint8_t> copy(bytes, bytes + size);
  std::FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) {
    outcome.verdict = "fmemopen failed";
    return;
  }
  const Status status = decoder(file, outcome.sink);
  std::fclose(file);
  outcome.verdict = status ? "ok" : status.error().message;
}

template <class Rows>
bool isPrefix(const Rows& shorter, const Rows& longer) {
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// What both decodings delivered is the same: everything, when both went well; on a failure the
// rows each delivered before it (the decoder inflates ahead of the rows it hands over, so it
// may meet a fault in the stream before libpng does, and deliver fewer).
inline bool samePixels(const Outcome& ours, const Outcome& libpng) {
  const auto& [a, b] = std::tie(ours.sink, libpng.sink);
  if (ours.verdict == "ok" && libpng.verdict == "ok") {
    return a.rows == b.rows && a.storedRows == b.storedRows;
  }
  return (isPrefix(a.rows, b.rows) || isPrefix(b.rows, a.rows)) &&
         (isPrefix(a.storedRows, b.storedRows) || isPrefix(b.storedRows, a.storedRows));
}

// Faults in the image data, which the two readers may meet in another order or word otherwise:
// ISA-L's codes are coarser than zlib's messages, it inflates ahead of the rows (so it meets a
// fault in the stream before libpng meets a bad filter byte the same damage made, or crosses
// into the next chunk and checks the CRC of this one), and it inflates to the stream's end
// (where libpng, having its rows, only warns and reads on to the next chunk's CRC).
inline bool isImageDataFault(const std::string& verdict) {
  return verdict.starts_with("png: IDAT: ") || verdict == "png: Not enough image data" ||
         verdict == "png: bad adaptive filter value" || verdict.ends_with(": CRC error");
}

// Whether the sink was handed every row it wanted.
inline bool deliveredEveryRow(const Outcome& outcome) {
  const TracingSink& sink = outcome.sink;
  std::size_t wanted = 0;
  for (std::uint32_t y = 0; y < sink.header.height; ++y) wanted += sink.wantsRow(y) ? 1 : 0;
  return wanted != 0 && (sink.rows.size() == wanted || sink.storedRows.size() == wanted);
}

enum class Agreement { Same, OtherWords, Stricter, Differ };

// How the decoder's outcome stands to libpng's: the same verdict; both failing at faults in the
// image data, worded otherwise; the decoder failing (at such a fault) where libpng went on; or
// a difference none of that explains. The pixels delivered are compared apart (samePixels).
// A file that ends inside its image data counts among those faults where both fail: ISA-L
// holds back what the last bytes it has read inflate to until more come, so it meets the end
// of the file where libpng meets a fault in the rows those bytes carry.
inline Agreement agreementOf(const Outcome& ours, const Outcome& libpng) {
  if (ours.verdict == libpng.verdict) return Agreement::Same;
  if (libpng.verdict == "ok") {
    return isImageDataFault(ours.verdict) ? Agreement::Stricter : Agreement::Differ;
  }
  // libpng had every row before it failed, so on what follows the image data (a chunk behind
  // it); a fault the decoder met in the image data itself, such as the stream's checksum, which
  // libpng does not check, lies before that in the file.
  if (isImageDataFault(ours.verdict) && deliveredEveryRow(libpng)) return Agreement::Stricter;
  const auto inImageData = [](const std::string& verdict) {
    return isImageDataFault(verdict) ||
           verdict == "png: truncated file: it ends before the IEND chunk";
  };
  return inImageData(ours.verdict) && inImageData(libpng.verdict) ? Agreement::OtherWords
                                                                  : Agreement::Differ;
}

}  // namespace imaging::testing
