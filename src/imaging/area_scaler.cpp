#include "imaging/area_scaler.h"

#include <algorithm>
#include <utility>

#include "imaging/image_error.h"
#include "imaging/picture_limits.h"

namespace imaging {
namespace {

constexpr std::uint32_t kMaxScalableSide = 65535;

// sum[k] += w * samples[k]: the scaler's one pass over every sample of a row. On x86-64 it is
// built for AVX2 as well (a 32-bit multiply per lane, which SSE2 lacks), the form chosen at load
// time where the processor has it.
#if defined(__x86_64__)
#define PIPELINE_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define PIPELINE_ALSO_AVX2
#endif

PIPELINE_ALSO_AVX2 void addWeighted(std::uint32_t* sum, const std::uint8_t* samples,
                                    std::size_t count, std::uint32_t w) {
  for (std::size_t k = 0; k < count; ++k) sum[k] += w * samples[k];
}

PIPELINE_ALSO_AVX2 void addWeighted(std::uint32_t* sum, const std::uint16_t* samples,
                                    std::size_t count, std::uint32_t w) {
  for (std::size_t k = 0; k < count; ++k) sum[k] += w * samples[k];
}

}  // namespace

AxisWeights axisWeights(std::uint32_t source, std::uint32_t target, Sampling sampling) {
  AxisWeights axis;
  axis.first.resize(target);
  axis.count.resize(target);
  axis.offset.resize(target);
  const std::uint64_t s = source;
  const std::uint64_t t = target;
  for (std::uint64_t o = 0; o < t; ++o) {
    axis.offset[o] = static_cast<std::uint32_t>(axis.weights.size());
    if (t > s || sampling == Sampling::kNearest) {
      // The sample under the output's centre: enlarging 2 to 4 gives sources 0, 0, 1, 1.
      axis.first[o] = static_cast<std::uint32_t>((2 * o + 1) * s / (2 * t));
      axis.count[o] = 1;
      // Weighing the single sample by the whole source extent keeps the sum equal to that of the
      // area branch, so emitRow can use one divisor for both.
      axis.weights.push_back(source);
      continue;
    }
    // Both axes are measured in units of 1/(S T), which keeps the overlaps whole. For 3 samples to
    // 2, output 0 spans [0, 3) and takes sources 0 and 1 with weights 2 and 1; output 1 spans [3,
    // 6) and takes sources 1 and 2 with weights 1 and 2.
    const std::uint64_t begin = o * s;
    const std::uint64_t end = begin + s;
    const std::uint64_t firstSource = begin / t;
    // The end is exclusive: without the - 1, an output ending on a source boundary would take in
    // one more source, with weight 0 and possibly past the last sample.
    const std::uint64_t lastSource = (end - 1) / t;
    axis.first[o] = static_cast<std::uint32_t>(firstSource);
    axis.count[o] = static_cast<std::uint32_t>(lastSource - firstSource + 1);
    for (std::uint64_t i = firstSource; i <= lastSource; ++i) {
      const std::uint64_t overlap = std::min(end, (i + 1) * t) - std::max(begin, i * t);
      axis.weights.push_back(static_cast<std::uint32_t>(overlap));
    }
  }
  return axis;
}

AxisWeights reducedAxisWeights(std::uint32_t pixels, std::uint32_t target,
                               std::uint32_t reduction) {
  const AxisWeights perPixel = axisWeights(pixels, target);
  AxisWeights axis;
  axis.first.resize(target);
  axis.count.resize(target);
  axis.offset.resize(target);
  for (std::uint32_t o = 0; o < target; ++o) {
    axis.offset[o] = static_cast<std::uint32_t>(axis.weights.size());
    const std::uint32_t first = perPixel.first[o] / reduction;
    axis.first[o] = first;
    for (std::uint32_t k = 0; k < perPixel.count[o]; ++k) {
      const std::uint32_t sample = (perPixel.first[o] + k) / reduction;
      const std::uint32_t weight = perPixel.weights[perPixel.offset[o] + k];
      if (sample - first == axis.weights.size() - axis.offset[o]) {
        axis.weights.push_back(weight);
      } else {
        axis.weights.back() += weight;
      }
    }
    axis.count[o] = static_cast<std::uint32_t>(axis.weights.size()) - axis.offset[o];
  }
  return axis;
}

Status checkScalable(ImageHeader header) {
  if (auto size = checkPictureSize(header); !size) return size;
  if (header.width == 0 || header.height == 0) {
    return imageFailure(ErrorKind::BadInput, "image: a picture of " + std::to_string(header.width) +
                                                 "x" + std::to_string(header.height) +
                                                 " pixels has nothing to scale");
  }
  // What every decoder keeps to, and what keeps the sums within their bounds (see putRow and
  // emitRow).
  if (header.width > kMaxScalableSide) {
    return imageFailure(ErrorKind::BadInput, "image: a picture " + std::to_string(header.width) +
                                                 " pixels wide is too wide to scale");
  }
  if (header.height > kMaxScalableSide) {
    return imageFailure(ErrorKind::BadInput, "image: a picture " + std::to_string(header.height) +
                                                 " pixels high is too high to scale");
  }
  return {};
}

AreaScaler::AreaScaler(std::function<ImageHeader(ImageHeader)> targetOf, RgbRowWriter& out)
    : targetOf_(std::move(targetOf)), out_(out) {}

Status AreaScaler::start(ImageHeader header) {
  if (auto scalable = checkScalable(header); !scalable) return scalable;
  source_ = header;
  target_ = targetOf_(header);
  if (auto begun = out_.begin(target_); !begun) return begun;
  const Sampling sampling = header.interlaced ? Sampling::kNearest : Sampling::kArea;
  horizontal_ = axisWeights(source_.width, target_.width, sampling);
  vertical_ = axisWeights(source_.height, target_.height, sampling);
  sparseRows_ = target_.height > source_.height || sampling == Sampling::kNearest;
  if (target_.width > source_.width || sampling == Sampling::kNearest) {
    // Nearest samples: each output column reads its own source column.
    columns_ = horizontal_.first;
    for (std::uint32_t x = 0; x < target_.width; ++x) horizontal_.first[x] = x;
  } else {
    columns_.resize(source_.width);
    for (std::uint32_t x = 0; x < source_.width; ++x) columns_[x] = x;
  }
  // Every pixel of every row is read, so the stored rows serve as they are.
  storedRows_ = header.opaqueRgb8 && !sparseRows_ && target_.width <= source_.width;
  if (storedRows_) columns_.clear();
  resetSums();
  return {};
}

Status AreaScaler::startReduced(ImageHeader header, std::uint32_t reduction) {
  if (auto scalable = checkScalable(header); !scalable) return scalable;
  source_ = header;
  target_ = targetOf_(header);
  const std::uint32_t width = (header.width + reduction - 1) / reduction;
  if (auto begun = out_.begin(target_); !begun) return begun;
  horizontal_ = reducedAxisWeights(header.width, target_.width, reduction);
  vertical_ = reducedAxisWeights(header.height, target_.height, reduction);
  sparseRows_ = false;
  storedRows_ = false;
  columns_.resize(width);
  for (std::uint32_t x = 0; x < width; ++x) columns_[x] = x;
  resetSums();
  return {};
}

void AreaScaler::resetSums() {
  const std::size_t samples = storedRows_ ? std::size_t{source_.width} * 3 : columns_.size() * 4;
  for (auto& row : pending_) row.assign(samples, 0);
  rgb_.resize(std::size_t{target_.width} * 3);
  nextOutput_ = 0;
  openOutputs_ = 0;
}

bool AreaScaler::wantsRow(std::uint32_t y) const {
  if (storedRows_) return false;
  if (sparseRows_) {
    return std::binary_search(vertical_.first.begin(), vertical_.first.end(), y);
  }
  return y < source_.height;
}

RgbRowSink* AreaScaler::rgbRows() { return storedRows_ ? this : nullptr; }

void AreaScaler::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  if (storedRows_ || pixels.size() != columns_.size()) return;
  accumulate<4>(y, &pixels.data()->r);
}

void AreaScaler::putRgbRow(std::uint32_t y, std::span<const std::uint8_t> rgb) {
  if (!storedRows_ || rgb.size() != std::size_t{source_.width} * 3) return;
  accumulate<3>(y, rgb.data());
}

// Rows first, columns when an output row is complete: a source row then costs one weighted add
// per channel, over contiguous samples, and the taps of each output column are walked once per
// output row rather than once per source row. The sums are the same either way.
template <int kChannels, class Sample>
void AreaScaler::accumulate(std::uint32_t y, const Sample* samples) {
  const std::size_t count = pending_[0].size();
  // The output rows this source row falls in: at most two pending at once (the one it completes
  // and the next), with any number between them that lie within it, as when enlarging or when
  // a reduced sample stands for several output rows.
  for (std::uint32_t o = nextOutput_; o < target_.height && vertical_.first[o] <= y; ++o) {
    std::vector<std::uint32_t>& row = pending_[o % 2];
    if (o >= openOutputs_) {
      std::fill(row.begin(), row.end(), 0);
      openOutputs_ = o + 1;
    }
    const std::uint32_t index = y - vertical_.first[o];
    if (index >= vertical_.count[o]) continue;
    // A column's weights for one output sum to the source height, at most 65535, so each sum of
    // 16-bit channels stays within 32 bits.
    const std::uint32_t w = vertical_.weights[vertical_.offset[o] + index];
    addWeighted(row.data(), samples, count, w);
    if (index + 1 == vertical_.count[o]) {
      emitRow<kChannels>(row);
      nextOutput_ = o + 1;
    }
  }
}

template <int kChannels>
void AreaScaler::emitRow(const std::vector<std::uint32_t>& columnSums) {
  // Every output pixel's weights total W * H; over white, a channel is c + (65535 - a) in
  // 16 bits, and its 8-bit value that divided by 257, rounded. Rows as stored (three channels)
  // are opaque 8-bit samples: c is 257 times their sum and a is white.
  const std::uint64_t total = std::uint64_t{source_.width} * source_.height;
  const std::uint64_t white = 65535 * total;
  const std::uint64_t divisor = 257 * total;
  // The quotient is at most 255 and every numerator below 2^45 (W * H is below 2^28), so doubles
  // hold them exactly. (n + 1/2) / divisor lies at least 1 / (2 divisor), over 2^-38, from the
  // integers either side of it, and the rounding of the reciprocal and of the product moves it by
  // at most 2^-44: so the product truncates to the exact quotient, where a 64-bit division per
  // channel would cost more than the rest of the row.
  const double reciprocal = 1.0 / static_cast<double>(divisor);
  const double half = static_cast<double>(divisor / 2) + 0.5;
  auto rounded = [&](std::uint64_t over) {
    // Through signed 64 bits, which convert to and from double in one instruction each.
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(
        (static_cast<double>(static_cast<std::int64_t>(over)) + half) * reciprocal));
  };
  for (std::uint32_t x = 0; x < target_.width; ++x) {
    // A row's weights for one output sum to the source width, at most 65535: each sum of
    // 32-bit column sums stays within 48 bits.
    std::array<std::uint64_t, kChannels> sum{};
    const std::uint32_t* weight = horizontal_.weights.data() + horizontal_.offset[x];
    const std::uint32_t* p = columnSums.data() + std::size_t{horizontal_.first[x]} * kChannels;
    for (std::uint32_t k = 0; k < horizontal_.count[x]; ++k, p += kChannels) {
      const std::uint64_t w = weight[k];
      for (std::size_t c = 0; c < kChannels; ++c) sum[c] += w * p[c];
    }
    std::uint8_t* out = rgb_.data() + std::size_t{x} * 3;
    for (std::size_t c = 0; c < 3; ++c) {
      out[c] = rounded(kChannels == 4 ? sum[c] + white - sum[3] : 257 * sum[c]);
    }
  }
  out_.writeRow(rgb_);
}

}  // namespace imaging
