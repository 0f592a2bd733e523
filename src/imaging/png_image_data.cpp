#include "imaging/png_image_data.h"

#include <algorithm>

namespace imaging {

PngImageData::PngImageData(PngChunkReader& chunks)
    : chunks_(chunks), state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_ZLIB;
}

// The zlib header's checks in the order libpng and zlib make them: libpng refuses a window
// above 32 KiB on the first byte, zlib then checks the header's check bits and its method.
// A preset dictionary (FDICT) is refused by the inflater, which asks for it.
Status PngImageData::checkZlibHeader(std::span<const std::uint8_t> piece) {
  if (streamBytes_ == 0) {
    cmf_ = piece[0];
    if ((cmf_ >> 4) > 7) return chunks_.chunkFailure("invalid window size (libpng)");
  }
  const std::size_t flgAt = streamBytes_ == 0 ? 1 : 0;
  if (flgAt >= piece.size()) return {};
  const unsigned flg = piece[flgAt];
  if ((cmf_ * 256u + flg) % 31 != 0) return chunks_.chunkFailure("incorrect header check");
  if ((cmf_ & 0x0F) != 8) return chunks_.chunkFailure("unknown compression method");
  return {};
}

std::unexpected<Error> PngImageData::inflateFailure(int code) const {
  switch (code) {
    case ISAL_NEED_DICT:
      return chunks_.chunkFailure("missing LZ dictionary");
    case ISAL_INVALID_LOOKBACK:
      return chunks_.chunkFailure("invalid distance too far back");
    case ISAL_INCORRECT_CHECKSUM:
      return chunks_.chunkFailure("incorrect data check");
    case ISAL_INVALID_SYMBOL:
      return chunks_.chunkFailure("invalid literal/length or distance code");
    case ISAL_INVALID_WRAPPER:
      return chunks_.chunkFailure("incorrect header check");
    case ISAL_UNSUPPORTED_METHOD:
      return chunks_.chunkFailure("unknown compression method");
    default:  // ISAL_INVALID_BLOCK
      return chunks_.chunkFailure("invalid deflate block");
  }
}

// The next piece of the stream: at most 8 KiB of the current IDAT chunk, or of the next one
// once it is used up (after its CRC is checked). The stream may not run on into another chunk.
Status PngImageData::readPiece() {
  while (chunks_.remaining() == 0) {
    if (auto finished = chunks_.finish(); !finished) return finished;
    if (auto next = chunks_.next(); !next) return next;
    if (chunks_.type() != pngChunkType("IDAT")) {
      return PngChunkReader::failure("Not enough image data");
    }
  }
  const std::size_t size = std::min<std::size_t>(chunks_.remaining(), piece_.size());
  const std::span<std::uint8_t> piece(piece_.data(), size);
  if (auto read = chunks_.read(piece); !read) return read;
  if (streamBytes_ < 2) {
    if (auto header = checkZlibHeader(piece); !header) return header;
  }
  streamBytes_ += size;
  state_->next_in = piece_.data();
  state_->avail_in = static_cast<std::uint32_t>(size);
  return {};
}

Status PngImageData::inflate() {
  const int code = isal_inflate(state_.get());
  if (code < 0 || code == ISAL_NEED_DICT) return inflateFailure(code);
  return {};
}

Status PngImageData::fill(std::span<std::uint8_t> out, std::size_t& filled) {
  state_->next_out = out.data();
  state_->avail_out = static_cast<std::uint32_t>(out.size());
  Status status;
  for (;;) {
    // Inflated bytes ISA-L holds back are handed out before more of the file is read.
    if (status = inflate(); !status) break;
    if (state_->avail_out == 0) break;
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      status = PngChunkReader::failure("Not enough image data");
      break;
    }
    if (state_->avail_in == 0) {
      if (status = readPiece(); !status) break;
    }
  }
  filled = out.size() - state_->avail_out;
  return status;
}

Status PngImageData::finish() {
  std::array<std::uint8_t, 8192> dropped;
  for (;;) {
    state_->next_out = dropped.data();
    state_->avail_out = static_cast<std::uint32_t>(dropped.size());
    if (auto inflated = inflate(); !inflated) return inflated;
    if (state_->block_state == ISAL_BLOCK_FINISH) return chunks_.finish();
    if (state_->avail_out > 0 && state_->avail_in == 0) {
      if (auto piece = readPiece(); !piece) return piece;
    }
  }
}

}  // namespace imaging
