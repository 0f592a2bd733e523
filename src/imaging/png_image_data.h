#pragma once

#include <isa-l/igzip_lib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "imaging/png_chunk_reader.h"

namespace imaging {

// The zlib stream a PNG's IDAT chunks carry (ISO/IEC 15948 10), inflated with ISA-L as the rows
// are wanted. Reads the IDAT chunks through `chunks`, which is just past the first one's header,
// in pieces of 8 KiB as libpng does, so a damaged file fails at the same fault with the same
// text as through libpng; zlib's messages name the stream's faults where ISA-L's codes tell
// them apart.
class PngImageData {
 public:
  explicit PngImageData(PngChunkReader& chunks);

  // The next out.size() bytes of the inflated stream. `filled` is how many it wrote, all of
  // them unless it fails: what came out before the fault.
  Status fill(std::span<std::uint8_t> out, std::size_t& filled);

  // After the last row: inflates the rest of the stream to its end, so that its Adler-32 is
  // checked (inflated bytes past the rows are dropped, as libpng drops them), and finishes the
  // IDAT chunk it ends in.
  Status finish();

 private:
  Status inflate();
  Status readPiece();
  Status checkZlibHeader(std::span<const std::uint8_t> piece);
  std::unexpected<Error> inflateFailure(int code) const;

  PngChunkReader& chunks_;
  std::unique_ptr<inflate_state> state_;
  std::uint64_t streamBytes_ = 0;  // bytes of the stream read so far
  std::uint8_t cmf_ = 0;           // the stream's first byte
  std::array<std::uint8_t, 8192> piece_{};
};

}  // namespace imaging
