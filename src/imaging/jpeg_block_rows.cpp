#include "imaging/jpeg_block_rows.h"

#include "imaging/block_means.h"

namespace imaging::jpeg {

BlockRows::BlockRows(const BlockLayout& layout, ColourModel model, PixelSink& sink,
                     std::span<const std::uint32_t> columns, BlockMeanSink* means)
    : model_(model),
      sink_(sink),
      means_(means),
      height_(layout.height),
      rowsPerIMcu_(static_cast<std::uint32_t>(layout.maxV) * 8),
      components_(static_cast<int>(layout.components.size())),
      maxV_(layout.maxV),
      pixels_(columns.size()) {
  wantedRows_.reserve(rowsPerIMcu_);
  for (int c = 0; c < components_; ++c) {
    const BlockComponent& info = layout.components[c];
    strides_[c] = std::size_t{info.widthInBlocks} * 8;
    const std::size_t rows = std::size_t(info.v) * 8;
    samples_[c].resize(strides_[c] * rows);
    rows_[c].resize(rows);
    for (std::size_t r = 0; r < rows; ++r) rows_[c][r] = samples_[c].data() + r * strides_[c];
    vSampling_[c] = info.v;
    multipliers_[c] = info.multipliers;
    limits_[c] = dequantisationLimits(multipliers_[c]);
    columnMasks_[c].assign(info.widthInBlocks, 0);
    // The sample that covers a pixel: its coordinate scaled down by the subsampling.
    offsets_[c].reserve(columns.size());
    for (std::uint32_t x : columns) {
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
  for (std::uint32_t r = 0; r < rowsPerIMcu_ && top_ + r < height_; ++r) {
    if (!sink_.wantsRow(top_ + r)) continue;
    wantedRows_.push_back(r);
    for (int c = 0; c < components_; ++c) {
      const std::uint32_t sampleRow = r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_);
      rowMasks_[c][sampleRow / 8] |= static_cast<std::uint8_t>(1u << sampleRow % 8);
    }
  }
}

void BlockRows::putBlock(int c, int blockRow, std::uint32_t blockColumn,
                         const std::int16_t* coefficients) {
  if (means_ != nullptr) {
    blockMeans(
        coefficients, multipliers_[c].data(), reduction_,
        meanPlanes_[c].data() + blockRow * perBlock_ * meanStrides_[c] + blockColumn * perBlock_,
        meanStrides_[c]);
  }
  const WantedSamples wanted{rowMasks_[c][blockRow], columnMasks_[c][blockColumn]};
  if (wanted.rows == 0 || wanted.columns == 0) return;
  const IslowBlock block{coefficients, multipliers_[c].data(), &limits_[c]};
  std::uint8_t* const* rows = rows_[c].data() + blockRow * 8;
  if (!islowWantedSamples(block, wanted, rows, blockColumn * 8)) {
    islowReferenceSamples(block, wanted, rows, blockColumn * 8);
  }
}

void BlockRows::putDc(int c, int blockRow, std::uint32_t blockColumn, std::int16_t dc) {
  meanPlanes_[c][blockRow * meanStrides_[c] + blockColumn] = dcMean(dc, multipliers_[c][0]);
}

void BlockRows::deliver() {
  for (std::uint32_t r : wantedRows_) {
    std::array<const std::uint8_t*, 4> lines{};
    for (int c = 0; c < components_; ++c) {
      lines[c] = rows_[c][r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_)];
    }
    convert(lines);
    sink_.putRow(top_ + r, pixels_);
  }
  if (means_ != nullptr) deliverMeans();
}

// Each component's means of one iMCU row, and which of them each reduced pixel takes: like the
// pixels, the one whose square covers it.
void BlockRows::prepareMeans(const BlockLayout& layout) {
  reduction_ = means_->reduction();
  wholeMeans_ = reduction_ != 8;
  perBlock_ = 8 / reduction_;
  const std::uint32_t width = (layout.width + reduction_ - 1) / reduction_;
  reducedHeight_ = (layout.height + reduction_ - 1) / reduction_;
  meanPixels_.resize(width);
  for (int c = 0; c < components_; ++c) {
    const BlockComponent& info = layout.components[c];
    meanStrides_[c] = std::size_t{info.widthInBlocks} * perBlock_;
    meanPlanes_[c].assign(meanStrides_[c] * std::size_t(info.v) * perBlock_, 0);
    meanOffsets_[c].resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      meanOffsets_[c][x] = x * std::uint32_t(info.h) / std::uint32_t(layout.maxH);
    }
  }
}

void BlockRows::deliverMeans() {
  const std::uint32_t rows = rowsPerIMcu_ / reduction_;
  const std::uint32_t top = top_ / reduction_;
  for (std::uint32_t r = 0; r < rows && top + r < reducedHeight_; ++r) {
    std::array<const std::uint8_t*, 4> lines{};
    for (int c = 0; c < components_; ++c) {
      lines[c] = meanPlanes_[c].data() +
                 r * std::uint32_t(vSampling_[c]) / std::uint32_t(maxV_) * meanStrides_[c];
    }
    for (std::size_t i = 0; i < meanPixels_.size(); ++i) {
      const std::uint8_t s0 = lines[0][meanOffsets_[0][i]];
      if (components_ == 1) {
        meanPixels_[i] = toRgba16(model_, s0, s0, s0, 0);
        continue;
      }
      const std::uint8_t s3 = components_ == 4 ? lines[3][meanOffsets_[3][i]] : 0;
      meanPixels_[i] =
          toRgba16(model_, s0, lines[1][meanOffsets_[1][i]], lines[2][meanOffsets_[2][i]], s3);
    }
    means_->putMeanRow(top + r, meanPixels_);
  }
}

void BlockRows::convert(const std::array<const std::uint8_t*, 4>& lines) {
  const std::size_t count = pixels_.size();
  if (components_ == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t v = lines[0][offsets_[0][i]];
      pixels_[i] = toRgba16(model_, v, v, v, 0);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t s0 = lines[0][offsets_[0][i]];
    const std::uint8_t s1 = lines[1][offsets_[1][i]];
    const std::uint8_t s2 = lines[2][offsets_[2][i]];
    const std::uint8_t s3 = components_ == 4 ? lines[3][offsets_[3][i]] : 0;
    pixels_[i] = toRgba16(model_, s0, s1, s2, s3);
  }
}

}  // namespace imaging::jpeg
