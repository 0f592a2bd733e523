/*
 * Turns one iMCU row of coefficient blocks at a time into converted pixel rows, plus rows of block
 * means when a mean sink is given. The constructor settles what depends on columns: sample
 * offsets, column masks and the conversion function. After that, begin sets the row masks,
 * putBlock fills sample and mean planes by those masks, and deliver converts the planes and passes
 * them on. That order matters, because the planes are reused from one iMCU row to the next without
 * being cleared.
 */
#include "imaging/jpeg_block_rows.h"

#include <algorithm>

namespace imaging::jpeg {
namespace {

using Conversion = void (*)(const std::array<const std::uint8_t*, 4>&,
                            const std::array<const std::uint32_t*, 4>&, Rgba16*, std::size_t);

// The conversion for one colour model and component count: the model's switch out of the loop,
// and the samples gathered apart from the arithmetic, which then runs over whole vectors. A
// component without offsets is read as its line lies (a mean plane of full sampling).
template <ColourModel kModel, int kComponents>
void convertRow(const std::array<const std::uint8_t*, 4>& lines,
                const std::array<const std::uint32_t*, 4>& offsets, Rgba16* out,
                std::size_t count) {
  constexpr std::size_t kChunk = 64;
  // Left uninitialised: only the first n entries of the first kComponents arrays are written, and
  // only those are read below.
  std::array<std::array<std::uint8_t, kChunk>, 4> samples;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    for (int c = 0; c < kComponents; ++c) {
      const std::uint8_t* line = lines[c];
      if (offsets[c] == nullptr) {
        std::copy_n(line + start, n, samples[c].data());
        continue;
      }
      const std::uint32_t* offset = offsets[c] + start;
      for (std::size_t i = 0; i < n; ++i) samples[c][i] = line[offset[i]];
    }
    Rgba16* pixels = out + start;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t s0 = samples[0][i];
      // A single component stands in for all three colour inputs; with three components the fourth
      // input is 0.
      if constexpr (kComponents == 1) {
        pixels[i] = toRgba16(kModel, s0, s0, s0, 0);
      } else {
        const std::uint8_t s3 = kComponents == 4 ? samples[3][i] : 0;
        pixels[i] = toRgba16(kModel, s0, samples[1][i], samples[2][i], s3);
      }
    }
  }
}

template <int kComponents>
Conversion conversionFor(ColourModel model) {
  switch (model) {
    case ColourModel::kGray:
      return &convertRow<ColourModel::kGray, kComponents>;
    case ColourModel::kYCbCr:
      return &convertRow<ColourModel::kYCbCr, kComponents>;
    case ColourModel::kRgb:
      return &convertRow<ColourModel::kRgb, kComponents>;
    case ColourModel::kCmyk:
      return &convertRow<ColourModel::kCmyk, kComponents>;
    case ColourModel::kYcck:
      return &convertRow<ColourModel::kYcck, kComponents>;
  }
  return &convertRow<ColourModel::kGray, kComponents>;
}

// A layout holds 1, 3 or 4 components, so the default case means 4.
Conversion conversionFor(ColourModel model, int components) {
  switch (components) {
    case 1:
      return conversionFor<1>(model);
    case 3:
      return conversionFor<3>(model);
    default:
      return conversionFor<4>(model);
  }
}

}  // namespace

BlockRows::BlockRows(const BlockLayout& layout, ColourModel model, PixelSink& sink,
                     std::span<const std::uint32_t> columns, BlockMeanSink* means)
    : sink_(sink),
      means_(means),
      height_(layout.height),
      rowsPerIMcu_(static_cast<std::uint32_t>(layout.maxV) * 8),
      components_(static_cast<int>(layout.components.size())),
      maxV_(layout.maxV),
      pixels_(columns.size()),
      conversion_(conversionFor(model, components_)) {
  wantedRows_.reserve(rowsPerIMcu_);
  for (int c = 0; c < components_; ++c) {
    const BlockComponent& info = layout.components[c];
    // Whole blocks wide, because the vector kernels store all eight samples of a row even when
    // fewer are wanted.
    strides_[c] = std::size_t{info.widthInBlocks} * 8;
    const std::size_t rows = std::size_t(info.v) * 8;
    samples_[c].resize(strides_[c] * rows);
    rows_[c].resize(rows);
    // These pointers hold as long as samples_[c] keeps its storage, so it must not be resized
    // after this.
    for (std::size_t r = 0; r < rows; ++r) rows_[c][r] = samples_[c].data() + r * strides_[c];
    vSampling_[c] = info.v;
    multipliers_[c] = info.multipliers;
    limits_[c] = dequantisationLimits(multipliers_[c]);
    columnMasks_[c].assign(info.widthInBlocks, 0);
    // The sample that covers a pixel: its coordinate scaled down by the subsampling.
    offsets_[c].reserve(columns.size());
    for (std::uint32_t x : columns) {
      // With h = 1 and maxH = 2, column 21 takes sample 10, which sets bit 2 in the mask of block
      // column 1.
      const std::uint32_t offset = x * std::uint32_t(info.h) / std::uint32_t(layout.maxH);
      offsets_[c].push_back(offset);
      columnMasks_[c][offset / 8] |= static_cast<std::uint8_t>(1u << offset % 8);
    }
  }
  if (means_ != nullptr) prepareMeans(layout);
}

void BlockRows::begin(std::uint32_t row) {
  top_ = row * rowsPerIMcu_;
  wantedRows_.clear();
  for (auto& masks : rowMasks_) masks.fill(0);
  // The height test trims the last iMCU row: at height 20 with 16 rows each, row 1 starts at 16
  // and takes only r = 0 to 3.
  for (std::uint32_t r = 0; r < rowsPerIMcu_ && top_ + r < height_; ++r) {
    if (!sink_.wantsRow(top_ + r)) continue;
    wantedRows_.push_back(r);
    for (int c = 0; c < components_; ++c) {
      // With v = 1 and maxV = 2, rows 12 and 13 both give sample row 6, so they set the same bit 6
      // of block row 0.
      const std::uint32_t sampleRow = r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_);
      rowMasks_[c][sampleRow / 8] |= static_cast<std::uint8_t>(1u << sampleRow % 8);
    }
  }
}

void BlockRows::putBlock(int c, int blockRow, std::uint32_t blockColumn,
                         const std::int16_t* coefficients) {
  const std::int16_t* multipliers = multipliers_[c].data();
  // Means come before the mask test below, since they are needed even from a block with no wanted
  // sample.
  if (means_ != nullptr) {
    std::uint8_t* mean = meanRows_[c][blockRow] + blockColumn * perBlock_;
    if (reduction_ == 8) {
      *mean = dcMean(coefficients[0], multipliers[0]);
    } else {
      blockMeans(coefficients, multipliers, reduction_, mean, meanStrides_[c]);
    }
  }
  const WantedSamples wanted{rowMasks_[c][blockRow], columnMasks_[c][blockColumn]};
  if (wanted.rows == 0 || wanted.columns == 0) return;
  const IslowBlock block{coefficients, multipliers, &limits_[c]};
  std::uint8_t* const* rows = rows_[c].data() + blockRow * 8;
  // On refusal the kernel may already have written some samples; the reference form computes all
  // wanted ones again over them.
  if (!islowSamples_(block, wanted, rows, blockColumn * 8)) {
    islowReferenceSamples(block, wanted, rows, blockColumn * 8);
  }
}

void BlockRows::deliver() {
  // A wanted block that was not put since begin would show here with samples of an earlier iMCU
  // row.
  for (std::uint32_t r : wantedRows_) {
    std::array<const std::uint8_t*, 4> lines{};
    std::array<const std::uint32_t*, 4> offsets{};
    for (int c = 0; c < components_; ++c) {
      lines[c] = rows_[c][r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_)];
      offsets[c] = offsets_[c].data();
    }
    conversion_(lines, offsets, pixels_.data(), pixels_.size());
    sink_.putRow(top_ + r, pixels_);
  }
  if (means_ != nullptr) deliverMeans();
}

// Each component's means of one iMCU row, and which of them each reduced pixel takes: like the
// pixels, the one whose square covers it.
void BlockRows::prepareMeans(const BlockLayout& layout) {
  reduction_ = means_->reduction();
  // Any reduction but 8 needs AC coefficients, so this makes wholeBlockWanted true for all blocks,
  // whatever the masks say.
  wholeMeans_ = reduction_ != 8;
  perBlock_ = 8 / reduction_;
  // Rounded up so that a partial square at the edge still gets a pixel: width 17 at reduction 8
  // gives 3.
  const std::uint32_t width = (layout.width + reduction_ - 1) / reduction_;
  reducedHeight_ = (layout.height + reduction_ - 1) / reduction_;
  meanPixels_.resize(width);
  for (int c = 0; c < components_; ++c) {
    const BlockComponent& info = layout.components[c];
    meanStrides_[c] = std::size_t{info.widthInBlocks} * perBlock_;
    meanPlanes_[c].assign(meanStrides_[c] * std::size_t(info.v) * perBlock_, 0);
    for (int r = 0; r < info.v; ++r) {
      meanRows_[c][r] = meanPlanes_[c].data() + std::size_t(r) * perBlock_ * meanStrides_[c];
    }
    // A component of full sampling takes its means in order: no offsets.
    meanOffsets_[c].clear();
    if (info.h == layout.maxH) continue;
    meanOffsets_[c].resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      meanOffsets_[c][x] = x * std::uint32_t(info.h) / std::uint32_t(layout.maxH);
    }
  }
}

void BlockRows::deliverMeans() {
  const std::uint32_t rows = rowsPerIMcu_ / reduction_;
  const std::uint32_t top = top_ / reduction_;
  // At height 20, maxV = 2 and reduction 8, the second iMCU row has top 2 and reducedHeight_ 3, so
  // one of its two mean rows is delivered.
  for (std::uint32_t r = 0; r < rows && top + r < reducedHeight_; ++r) {
    std::array<const std::uint8_t*, 4> lines{};
    std::array<const std::uint32_t*, 4> offsets{};
    for (int c = 0; c < components_; ++c) {
      lines[c] = meanPlanes_[c].data() +
                 r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_) * meanStrides_[c];
      offsets[c] = meanOffsets_[c].empty() ? nullptr : meanOffsets_[c].data();
    }
    conversion_(lines, offsets, meanPixels_.data(), meanPixels_.size());
    means_->putMeanRow(top + r, meanPixels_);
  }
}

}  // namespace imaging::jpeg
