#pragma once

// The decoder of baseline (and extended sequential) Huffman scans: one scan that holds every
// component of the frame, 8-bit samples, restart intervals. libjpeg-turbo reads the markers in
// front of the scan (jpeg_read_header), so that every fault there keeps its verdict and words;
// this decodes the entropy-coded data and the markers behind it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/jpeg_block_rows.h"
#include "imaging/jpeg_entropy.h"
#include "imaging/pixel_sink.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace imaging::jpeg {

struct ScanComponent {
  int index = 0;  // in the frame
  int h = 1;      // sampling factors (1 x 1 in a scan of one component)
  int v = 1;
  std::uint32_t widthInBlocks = 0;
  std::uint32_t heightInBlocks = 0;
  const DcTable* dc = nullptr;
  const AcTable* ac = nullptr;
};

// A scan the decoder takes, with its frame's layout and tables.
struct BaselineScan {
  BlockLayout layout;
  std::vector<ScanComponent> components;  // in the scan's order
  std::uint32_t mcusPerRow = 0;           // per iMCU row: one MCU row, or a component's v rows
  std::uint32_t restartInterval = 0;      // MCUs, 0 for none
  long dataOffset = 0;                    // of the entropy-coded data in the file
  std::array<DcTable, 4> dcTables;
  std::array<AcTable, 4> acTables;
};

// The scan of a file whose header libjpeg has read (jpeg_read_header: the source is left at the
// start of the first scan's data, `dataOffset` in the file), when the decoder takes it: a single
// sequential Huffman scan of all of a frame's 1, 3 or 4 components, 8-bit, whose tables are all
// defined and whose MCU holds at most 10 blocks. Anything else stays with libjpeg.
std::unique_ptr<BaselineScan> baselineScanOf(const jpeg_decompress_struct& cinfo, long dataOffset);

enum class ScanOutcome {
  kDecoded,    // as libjpeg-turbo decodes it, without a warning
  kIrregular,  // decoded whole, but with bytes libjpeg may or may not warn about (garbage
               // before a marker, a code no table holds, marker segments other than APPn and
               // COM behind the scan)
  kFailed,     // a fault libjpeg-turbo fails on too; `failure` says which
  kCancelled,  // the sink called the decoding off
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::kDecoded;
  std::string failure;
};

// Decodes `scan` from `file` into `target`, iMCU row by iMCU row, and reads the markers behind
// it up to EOI. The target (BlockRows, or a collector of every block) is asked once per iMCU row
// which of its blocks it wants whole; for each of those, where the decoder writes it (blockFor),
// and later takes it (putBlock): once the next whole block of the row is written, or before the
// row's deliver, so that the target's wide loads of a block never wait on the decoder's narrow
// stores into it (a block's place must outlast the next blockFor). The others are
// entropy-decoded and their DC coefficient carried forward, their AC coefficients neither stored
// nor dequantised. `watch`, when given, is asked before each iMCU row whether the decoding is
// called off.
template <class Target>
ScanResult decodeBaselineScan(const BaselineScan& scan, std::FILE* file, Target& target,
                              const PixelSink* watch);

// --- Implementation ----------------------------------------------------------------------

namespace detail {

// Zeros a block in eight 16-byte stores, written out: as a loop or a memset of a block of unknown
// alignment the compiler makes a slow string instruction of it.
inline void clearBlock(std::int16_t* block) {
  using Zeros = std::int16_t __attribute__((vector_size(16)));
  const Zeros zeros{};
  std::memcpy(block, &zeros, sizeof zeros);
  std::memcpy(block + 8, &zeros, sizeof zeros);
  std::memcpy(block + 16, &zeros, sizeof zeros);
  std::memcpy(block + 24, &zeros, sizeof zeros);
  std::memcpy(block + 32, &zeros, sizeof zeros);
  std::memcpy(block + 40, &zeros, sizeof zeros);
  std::memcpy(block + 48, &zeros, sizeof zeros);
  std::memcpy(block + 56, &zeros, sizeof zeros);
}

class ScanDecoder {
 public:
  ScanDecoder(const BaselineScan& scan, std::FILE* file)
      : scan_(scan), reader_(file, scan.dataOffset), restartsLeft_(scan.restartInterval) {}

  // One block of scan component `s`: whole into `block` (cleared first), or its DC coefficient
  // alone (the others decoded and dropped).
  template <bool kWhole>
  void decodeBlock(int s, std::int16_t* block);

  // Before each MCU: at the end of a restart interval, the RSTn marker. False when it is not
  // there; restartFailure() then says why.
  bool nextMcu();
  ScanResult restartFailure() const { return failure(restartFailure_); }

  // The end of the scan: the data's end and the markers up to EOI.
  ScanResult finish();

  bool pastTheData() const { return reader_.realBits() < 0 || reader_.atEndOfFile(); }
  ScanResult failure(std::string why) const { return {ScanOutcome::kFailed, std::move(why)}; }
  ScanResult dataFailure() const {
    return failure(reader_.atEndOfFile() ? "Premature end of JPEG file"
                                         : "Corrupt JPEG data: premature end of data segment");
  }

 private:
  int dcDifference(BitReader::Window& window, const DcTable& table);
  int longCode(BitReader::Window& window, const HuffmanCode& code, int lookBits);

  const BaselineScan& scan_;
  BitReader reader_;
  std::array<std::uint32_t, 4> predictions_{};
  std::uint32_t restartsLeft_;
  int nextRestart_ = 0;
  bool irregular_ = false;
  std::string restartFailure_;
};

// A code longer than kLookBits. Where no code of 16 bits or less matches, libjpeg-turbo's fast
// path (most of a file without restart intervals) takes 17 bits and symbol 0 without a word, its
// slow path (near the end of its input buffer or of the data, and throughout a file with restart
// intervals) fails: the decoder does the former and leaves the verdict to libjpeg.
inline int ScanDecoder::longCode(BitReader::Window& window, const HuffmanCode& code, int lookBits) {
  const int symbol = decodeLongCode(window, code, lookBits);
  if (symbol >= 0) return symbol;
  window.bits <<= 17;
  window.count -= 17;
  irregular_ = true;
  return 0;
}

inline int ScanDecoder::dcDifference(BitReader::Window& window, const DcTable& table) {
  const DcEntry entry = table.fast[window.bits >> (64 - kDcLookBits)];
  if (entry.length != 0) {
    window.bits <<= entry.length;
    window.count -= entry.length;
    return entry.value;
  }
  int size;
  if (entry.codeLength != 0) {
    window.bits <<= entry.codeLength;
    window.count -= entry.codeLength;
    size = entry.value;
  } else {
    size = longCode(window, table.code, kDcLookBits);
  }
  if (size == 0) return 0;
  const int value = extend(static_cast<std::uint32_t>(window.bits >> (64 - size)), size);
  window.bits <<= size;
  window.count -= size;
  return value;
}

// The AC coefficients go one table entry (one coefficient or two) at a time, the same way
// whether the entry holds one or two, ZRL or an end of block as the second: the index moves past
// both. An entry whose first coefficient ends the block leaves the second's bits to the next
// block. The look-up of the next entry is taken from the window before the fill, which only adds
// bits below the ones it reads, so that the fill lies off the chain from one look-up to the next.
template <bool kWhole>
void ScanDecoder::decodeBlock(int s, std::int16_t* block) {
  const ScanComponent& component = scan_.components[s];
  BitReader::Window window = reader_.window();
  BitReader::fill(window, reader_);
  const int difference = dcDifference(window, *component.dc);
  // libjpeg-turbo keeps the prediction in an int that corrupt data may wrap, and stores its
  // low 16 bits.
  predictions_[s] += static_cast<std::uint32_t>(difference);
  if constexpr (kWhole) clearBlock(block);
  block[0] = static_cast<std::int16_t>(predictions_[s]);
  const AcTable& table = *component.ac;
  BitReader::fill(window, reader_);
  std::uint64_t lookUp = window.bits >> (64 - kLookBits);
  int k = 1;
  for (;;) {
    const AcEntry& entry = table.fast[lookUp];
    if (entry.length != 0) [[likely]] {
      const int first = k + entry.advance;
      if (first >= 64) {
        if constexpr (kWhole) block[kNaturalOrder[first - 1]] = entry.value;
        window.bits <<= entry.length;
        window.count -= entry.length;
        break;
      }
      const int second = first + entry.secondAdvance;
      if constexpr (kWhole) {
        block[kNaturalOrder[first - 1]] = entry.value;
        block[kNaturalOrder[second - 1]] = entry.second;
      }
      k = second;
      window.bits <<= entry.pairLength;
      window.count -= entry.pairLength;
      lookUp = window.bits >> (64 - kLookBits);
      BitReader::fill(window, reader_);
      if (k >= 64) break;
      continue;
    }
    int symbol;
    if (entry.pairLength != 0) {
      window.bits <<= entry.pairLength;
      window.count -= entry.pairLength;
      symbol = entry.value;
    } else {
      symbol = longCode(window, table.code, kLookBits);
    }
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;
      k += 16;
    } else {
      k += run;
      const int value = extend(static_cast<std::uint32_t>(window.bits >> (64 - size)), size);
      window.bits <<= size;
      window.count -= size;
      if constexpr (kWhole) block[kNaturalOrder[k]] = static_cast<std::int16_t>(value);
      ++k;
    }
    BitReader::fill(window, reader_);
    lookUp = window.bits >> (64 - kLookBits);
    if (k >= 64) break;
  }
  reader_.setWindow(window);
}

inline bool ScanDecoder::nextMcu() {
  if (scan_.restartInterval == 0) return true;
  if (restartsLeft_ == 0) {
    if (pastTheData()) {
      restartFailure_ = dataFailure().failure;
      return false;
    }
    bool garbage = false;
    const int marker = reader_.endOfData(garbage);
    if (marker == 0) {
      restartFailure_ = "Premature end of JPEG file";
      return false;
    }
    if (marker != 0xD0 + nextRestart_) {
      char text[64];
      std::snprintf(text, sizeof text, "Corrupt JPEG data: found marker 0x%02x instead of RST%d",
                    marker, nextRestart_);
      restartFailure_ = text;
      return false;
    }
    irregular_ |= garbage;
    reader_.restart();
    predictions_.fill(0);
    nextRestart_ = (nextRestart_ + 1) & 7;
    restartsLeft_ = scan_.restartInterval;
  }
  --restartsLeft_;
  return true;
}

inline ScanResult ScanDecoder::finish() {
  if (pastTheData()) return dataFailure();
  bool garbage = false;
  int marker = reader_.endOfData(garbage);
  for (;;) {
    irregular_ |= garbage;
    if (marker == 0) return failure("Premature end of JPEG file");
    if (marker == 0xD9) break;
    const bool skipped = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (!skipped) {
      // Tables, restart markers, a second scan or frame: libjpeg judges those.
      irregular_ = true;
      break;
    }
    const int high = reader_.byte();
    const int low = reader_.byte();
    if (low < 0) return failure("Premature end of JPEG file");
    const int length = high << 8 | low;
    if (length < 2) {
      irregular_ = true;
      break;
    }
    for (int i = 2; i < length; ++i) {
      if (reader_.byte() < 0) return failure("Premature end of JPEG file");
    }
    reader_.restart();
    marker = reader_.endOfData(garbage);
  }
  return {irregular_ ? ScanOutcome::kIrregular : ScanOutcome::kDecoded, {}};
}

// What becomes of a block of the current iMCU row.
enum class BlockUse : std::uint8_t {
  kDropped,  // outside the picture, or its DC coefficient unwanted: decoded and dropped
  kDc,       // its DC coefficient alone, to putDc
  kWhole,    // decoded whole, to putBlock
};

// Per scan component and block row of an iMCU row, the use of each block: the target's wishes
// asked once per row, away from the entropy decoding, which then reads one byte per block.
template <class Target>
class BlockUses {
 public:
  explicit BlockUses(const BaselineScan& scan) : scan_(scan) {
    const bool interleaved = scan.components.size() > 1;
    std::size_t size = 0;
    for (const ScanComponent& c : scan.components) {
      starts_.push_back(size);
      width_.push_back(interleaved ? scan.mcusPerRow * std::uint32_t(c.h) : c.widthInBlocks);
      size += std::size_t(c.v) * width_.back();
    }
    uses_.resize(size);
  }

  // Asks `target`, which has begun iMCU row `row`.
  void plan(const Target& target, std::uint32_t row) {
    const BlockUse partial = target.wantsDc() ? BlockUse::kDc : BlockUse::kDropped;
    for (std::size_t s = 0; s < scan_.components.size(); ++s) {
      const ScanComponent& c = scan_.components[s];
      for (int y = 0; y < c.v; ++y) {
        BlockUse* uses = uses_.data() + starts_[s] + std::size_t(y) * width_[s];
        const std::uint32_t width = width_[s];
        if (row * std::uint32_t(c.v) + std::uint32_t(y) >= c.heightInBlocks) {
          std::fill(uses, uses + width, BlockUse::kDropped);
          continue;
        }
        const std::uint32_t inPicture = std::min(width, c.widthInBlocks);
        for (std::uint32_t column = 0; column < inPicture; ++column) {
          uses[column] = target.wholeBlockWanted(c.index, y, column) ? BlockUse::kWhole : partial;
        }
        std::fill(uses + inPicture, uses + width, BlockUse::kDropped);
      }
    }
  }

  const BlockUse* uses(int s, int blockRow) const {
    return uses_.data() + starts_[s] + std::size_t(blockRow) * width_[s];
  }

 private:
  const BaselineScan& scan_;
  std::vector<std::size_t> starts_;
  std::vector<std::uint32_t> width_;
  std::vector<BlockUse> uses_;
};

}  // namespace detail

template <class Target>
ScanResult decodeBaselineScan(const BaselineScan& scan, std::FILE* file, Target& target,
                              const PixelSink* watch) {
  detail::ScanDecoder decoder(scan, file);
  detail::BlockUses<Target> uses(scan);
  std::int16_t dcOnly[64];
  struct Written {
    int c = 0;
    int blockRow = 0;
    std::uint32_t column = 0;
    const std::int16_t* block = nullptr;  // none when null
  } written;
  const auto putWritten = [&] {
    if (written.block != nullptr) {
      target.putBlock(written.c, written.blockRow, written.column, written.block);
    }
  };
  const auto oneBlock = [&](int s, int blockRow, std::uint32_t column, detail::BlockUse use) {
    const int c = scan.components[s].index;
    if (use == detail::BlockUse::kWhole) {
      std::int16_t* block = target.blockFor(c, blockRow, column);
      decoder.decodeBlock<true>(s, block);
      putWritten();
      written = {c, blockRow, column, block};
      return;
    }
    decoder.decodeBlock<false>(s, dcOnly);
    if (use == detail::BlockUse::kDc) target.putDc(c, blockRow, column, dcOnly[0]);
  };

  // The blocks of an interleaved MCU in the scan's order: the component, the block row, the
  // column within the MCU, and where the uses of that block row and column begin.
  struct McuBlock {
    int s;
    int blockRow;
    std::uint32_t x;
    std::uint32_t h;
    const detail::BlockUse* uses;
  };
  std::array<McuBlock, 10> mcuBlocks{};
  std::size_t mcuSize = 0;
  for (int s = 0; s < static_cast<int>(scan.components.size()); ++s) {
    const ScanComponent& c = scan.components[s];
    for (int y = 0; y < c.v; ++y) {
      for (int x = 0; x < c.h; ++x) {
        mcuBlocks[mcuSize++] = {s, y, std::uint32_t(x), std::uint32_t(c.h), uses.uses(s, y) + x};
      }
    }
  }

  const std::uint32_t rows = target.iMcuRows();
  for (std::uint32_t row = 0; row < rows; ++row) {
    if (watch != nullptr && watch->cancelled()) return {ScanOutcome::kCancelled, {}};
    target.begin(row);
    uses.plan(target, row);
    if (scan.components.size() > 1) {
      for (std::uint32_t mcu = 0; mcu < scan.mcusPerRow; ++mcu) {
        if (!decoder.nextMcu()) return decoder.restartFailure();
        for (std::size_t b = 0; b < mcuSize; ++b) {
          const McuBlock& block = mcuBlocks[b];
          const std::uint32_t first = mcu * block.h;
          oneBlock(block.s, block.blockRow, first + block.x, block.uses[first]);
        }
      }
    } else {
      const ScanComponent& c = scan.components[0];
      for (int y = 0; y < c.v && row * std::uint32_t(c.v) + std::uint32_t(y) < c.heightInBlocks;
           ++y) {
        const detail::BlockUse* rowUses = uses.uses(0, y);
        for (std::uint32_t column = 0; column < c.widthInBlocks; ++column) {
          if (!decoder.nextMcu()) return decoder.restartFailure();
          oneBlock(0, y, column, rowUses[column]);
        }
      }
    }
    if (decoder.pastTheData()) return decoder.dataFailure();
    putWritten();
    written.block = nullptr;
    target.deliver();
  }
  return decoder.finish();
}

}  // namespace imaging::jpeg
