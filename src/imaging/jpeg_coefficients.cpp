/*
 * Decodes a baseline JPEG file into whole planes of coefficients held in memory. libjpeg reads the
 * header, baselineScanOf turns that into a scan description, and decodeBaselineScan then works on
 * the memory CoefficientCollector lays out. The collector refers to the planes of the returned
 * object itself, so whatever was decoded before a failure stays there beside `result`.
 */
#include "imaging/jpeg_coefficients.h"

#include <algorithm>

#include "imaging/jpeg_error_box.h"
#include "imaging/jpeg_source.h"

namespace imaging::jpeg {
namespace {

// A target that wants every block whole and keeps it.
class CoefficientCollector {
 public:
  CoefficientCollector(const BlockLayout& layout, std::vector<CoefficientPlane>& planes)
      : planes_(planes), height_(layout.height), rowsPerIMcu_(8 * std::uint32_t(layout.maxV)) {
    for (const BlockComponent& component : layout.components) {
      CoefficientPlane plane;
      plane.widthInBlocks = component.widthInBlocks;
      plane.heightInBlocks = component.heightInBlocks;
      // Every block of the picture is written; a scan that stops early leaves the rest zero.
      plane.blocks = std::make_unique<std::int16_t[]>(plane.size());
      planes_.push_back(std::move(plane));
      v_.push_back(component.v);
    }
  }

  // Rounds up so that a partial last row counts: height 17 with maxV 2 gives (17 + 15) / 16 = 2.
  std::uint32_t iMcuRows() const { return (height_ + rowsPerIMcu_ - 1) / rowsPerIMcu_; }
  void begin(std::uint32_t row) { row_ = row; }
  bool wholeBlockWanted(int, int, std::uint32_t) const { return true; }
  bool wantsDc() const { return false; }
  std::int16_t* blockFor(int c, int blockRow, std::uint32_t column) {
    CoefficientPlane& plane = planes_[c];
    // With v = 2, iMCU row 3 starts at block row 6, so blockRow 1 is row 7 of the plane.
    const std::size_t y = std::size_t{row_} * std::size_t(v_[c]) + std::size_t(blockRow);
    return plane.blocks.get() + (y * plane.widthInBlocks + column) * 64;
  }
  // Nothing is left to copy, as blockFor points straight into the plane.
  void putBlock(int, int, std::uint32_t, const std::int16_t*) {}
  void putDc(int, int, std::uint32_t, std::int16_t) {}
  void deliver() {}

 private:
  std::vector<CoefficientPlane>& planes_;
  std::vector<int> v_;
  std::uint32_t height_;
  std::uint32_t rowsPerIMcu_;
  std::uint32_t row_ = 0;
};

}  // namespace

std::optional<BaselineCoefficients> decodeBaselineCoefficients(std::FILE* file) {
  ErrorBox errors;
  FileSource source(file);
  jpeg_decompress_struct cinfo{};
  cinfo.err = &errors.manager;
  struct Destroy {
    jpeg_decompress_struct& cinfo;
    ~Destroy() { jpeg_destroy_decompress(&cinfo); }
  } destroy{cinfo};
  const bool headerRead = runBoxed(errors, [&] {
    jpeg_create_decompress(&cinfo);
    source.attach(cinfo);
    jpeg_read_header(&cinfo, TRUE);
  });
  if (!headerRead) return std::nullopt;
  // The source reads ahead of libjpeg, so the bytes still unread in its buffer come off the file
  // position to give the start of the scan's data.
  const long dataOffset = std::ftell(file) - static_cast<long>(cinfo.src->bytes_in_buffer);
  std::unique_ptr<BaselineScan> scan = baselineScanOf(cinfo, dataOffset);
  if (scan == nullptr) return std::nullopt;
  BaselineCoefficients coefficients;
  CoefficientCollector collector(scan->layout, coefficients.planes);
  coefficients.result = decodeBaselineScan(*scan, file, collector, nullptr);
  return coefficients;
}

}  // namespace imaging::jpeg
