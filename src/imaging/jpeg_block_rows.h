#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/block_means.h"
#include "imaging/islow_idct.h"
#include "imaging/jpeg_colour.h"
#include "imaging/pixel_sink.h"

namespace imaging::jpeg {

// One component of a frame as its coefficient blocks lay it out.
struct BlockComponent {
  int h = 1;  // sampling factors
  int v = 1;
  std::uint32_t widthInBlocks = 0;   // blocks that hold samples of the picture: ceil(W h / 8 Hmax)
  std::uint32_t heightInBlocks = 0;  // ceil(H v / 8 Vmax)
  std::array<std::int16_t, 64> multipliers{};  // quantisation values, natural order
};

struct BlockLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int maxH = 1;
  int maxV = 1;
  std::vector<BlockComponent> components;  // 1, 3 or 4
};

// Turns a picture's coefficient blocks, one iMCU row (8 Vmax picture rows) at a time, into what
// its sink asks for: the wanted pixels of the wanted rows, and the block means when the sink
// takes them. Blocks that hold no wanted sample get no inverse DCT; the others get their wanted
// samples computed straight from the coefficients, bit for bit as libjpeg-turbo's islow IDCT
// gives them. A block whose AC coefficients nothing reads (wholeBlockWanted false) may be handed
// over by its DC coefficient alone.
class BlockRows {
 public:
  BlockRows(const BlockLayout& layout, ColourModel model, PixelSink& sink,
            std::span<const std::uint32_t> columns, BlockMeanSink* means);

  std::uint32_t iMcuRows() const { return (height_ + rowsPerIMcu_ - 1) / rowsPerIMcu_; }

  // Starts iMCU row `row`: notes which of its rows the sink wants.
  void begin(std::uint32_t row);

  // Whether anything reads more than the DC coefficient of component c's block at
  // (blockRow within the iMCU row, blockColumn); only for blocks of the picture.
  bool wholeBlockWanted(int c, int blockRow, std::uint32_t blockColumn) const {
    return wholeMeans_ || (rowMasks_[c][blockRow] != 0 && columnMasks_[c][blockColumn] != 0);
  }

  // Whether a block that is not wanted whole still needs its DC coefficient (putDc).
  bool wantsDc() const { return means_ != nullptr; }

  // Where a decoder may write a block before putBlock: one of two buffers in turn, so that a
  // block stays put while the decoder writes the next.
  std::int16_t* blockFor(int, int, std::uint32_t) {
    scratchTurn_ ^= 1;
    return scratch_[scratchTurn_].data();
  }

  // A block of the current iMCU row: its 64 coefficients in natural order.
  void putBlock(int c, int blockRow, std::uint32_t blockColumn, const std::int16_t* coefficients);

  // A block no one wants whole: its DC coefficient.
  void putDc(int c, int blockRow, std::uint32_t blockColumn, std::int16_t dc) {
    meanRows_[c][blockRow][blockColumn] = dcMean(dc, multipliers_[c][0]);
  }

  // Hands the current iMCU row's wanted rows (and means) to the sinks.
  void deliver();

 private:
  // One row of pixels from a line of samples per component and each pixel's sample offsets.
  using Conversion = void (*)(const std::array<const std::uint8_t*, 4>& lines,
                              const std::array<const std::uint32_t*, 4>& offsets, Rgba16* out,
                              std::size_t count);

  void prepareMeans(const BlockLayout& layout);
  void deliverMeans();

  PixelSink& sink_;
  BlockMeanSink* means_;
  std::uint32_t height_;
  std::uint32_t rowsPerIMcu_;
  int components_;
  int maxV_;
  std::uint32_t top_ = 0;
  std::vector<std::uint32_t> wantedRows_;
  std::array<int, 4> vSampling_{};
  // Per component: the samples of the current iMCU row, whole blocks wide, and their rows.
  std::array<std::vector<std::uint8_t>, 4> samples_;
  std::array<std::vector<std::uint8_t*>, 4> rows_;
  std::array<std::size_t, 4> strides_{};
  std::array<std::vector<std::uint32_t>, 4> offsets_;
  // Per component: the wanted samples of each block column, and of each block row of the
  // current iMCU row (at most 4 block rows: the largest sampling factor).
  std::array<std::vector<std::uint8_t>, 4> columnMasks_;
  std::array<std::array<std::uint8_t, 4>, 4> rowMasks_{};
  std::vector<Rgba16> pixels_;
  Conversion conversion_;
  IslowSamples islowSamples_ = islowWantedSamplesKernel();
  alignas(32) std::array<std::array<std::int16_t, 64>, 2> scratch_{};
  int scratchTurn_ = 0;
  std::array<std::array<std::int16_t, 64>, 4> multipliers_{};
  std::array<DequantisationLimits, 4> limits_{};
  // For a sink of block means: the reduction, whether it reads more than the DC coefficients,
  // the means per block side, the reduced picture's height, and per component the means of the
  // current iMCU row with their row stride.
  std::uint32_t reduction_ = 1;
  bool wholeMeans_ = false;
  std::uint32_t perBlock_ = 8;
  std::uint32_t reducedHeight_ = 0;
  std::array<std::vector<std::uint8_t>, 4> meanPlanes_;
  std::array<std::size_t, 4> meanStrides_{};
  std::array<std::array<std::uint8_t*, 4>, 4> meanRows_{};  // where each block row's means begin
  std::array<std::vector<std::uint32_t>, 4> meanOffsets_;
  std::vector<Rgba16> meanPixels_;
};

}  // namespace imaging::jpeg
