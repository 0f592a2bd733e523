#include "imaging/jpeg_decoder.h"

#include <array>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/block_means.h"
#include "imaging/decoding_slot.h"
#include "imaging/islow_idct.h"
#include "imaging/jpeg_colour.h"
#include "imaging/jpeg_error.h"
#include "imaging/jpeg_error_box.h"
#include "imaging/jpeg_frame.h"
#include "imaging/jpeg_memory_limit.h"
#include "imaging/jpeg_scan_limit.h"
#include "imaging/jpeg_source.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jerror.h>
#include <jpegint.h>
#include <jpeglib.h>

namespace imaging {
namespace {

using jpeg::ColourModel;

// The direct inverse DCT reads libjpeg-turbo's coefficient blocks and multiplier tables as
// 16-bit numbers (CMake checks the version whose layout this is). The multipliers are
// ISLOW_MULT_TYPE, which jmorecfg.h makes short in a build with SIMD and int otherwise.
static_assert(std::is_same_v<JCOEF, std::int16_t>);
#if !defined(WITH_SIMD)
#error "libjpeg-turbo without SIMD keeps int multipliers; the direct inverse DCT reads short ones"
#endif
static_assert(DCTSIZE == 8 && BITS_IN_JSAMPLE == 8 && std::is_same_v<JSAMPLE, std::uint8_t>);

// libjpeg calls its progress monitor before each iMCU row it decodes: inside
// jpeg_start_decompress for every scan of a multi-scan file, which it reads whole into its
// coefficient buffer there, and at each jpeg_read_raw_data call. The decoding stops there,
// through the error exit into the box, once the file passes the scan limit or the sink (when
// one is watched) has called it off.
struct ProgressCheck : jpeg_progress_mgr {
  ProgressCheck() : jpeg_progress_mgr{} { progress_monitor = &ProgressCheck::check; }

  static void check(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto& self = *static_cast<ProgressCheck*>(cinfo->progress);
    if (jpeg::beyondScanLimit(*reinterpret_cast<j_decompress_ptr>(cinfo))) {
      self.scanLimitReached = true;
    } else if (self.sink != nullptr && self.sink->cancelled()) {
      self.cancelled = true;
      cinfo->err->msg_code = JMSG_NOMESSAGE;
    } else {
      return;
    }
    (*cinfo->err->error_exit)(cinfo);
  }

  const PixelSink* sink = nullptr;  // none while the header is read
  bool scanLimitReached = false;
  bool cancelled = false;
};

// libjpeg's decompressor with the error box, the source and the progress check it points at.
struct Decompressor {
  explicit Decompressor(std::FILE* file) : source(file) { cinfo.err = &errors.manager; }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg::ErrorBox errors;
  jpeg::FileSource source;
  ProgressCheck progress;
  jpeg_decompress_struct cinfo{};
};

Error libjpegError(const Decompressor& decompressor, std::size_t memoryLimit) {
  if (decompressor.progress.scanLimitReached) return jpeg::scanLimitError();
  const jpeg::ErrorBox& box = decompressor.errors;
  switch (box.code) {
    case JERR_NO_BACKING_STORE:
      // libjpeg wanted more than max_memory_to_use for its whole-image buffers.
      return jpeg::tooLargeJpeg(
                 "the " + std::to_string(decompressor.cinfo.image_width) + "x" +
                 std::to_string(decompressor.cinfo.image_height) + " picture needs more than the " +
                 std::to_string(memoryLimit / (1024 * 1024)) + " MB of memory allowed for decoding")
          .error();
    case JERR_OUT_OF_MEMORY:
      return jpeg::tooLargeJpeg(box.message).error();
    case JERR_IMAGE_TOO_BIG:
      return jpeg::unsupportedJpeg(box.message).error();
    case JERR_FILE_READ: {
      Error failure = jpeg::invalidJpeg(box.message).error();
      failure.kind = ErrorKind::LocalIo;
      return failure;
    }
    default:
      return jpeg::invalidJpeg(box.message).error();
  }
}

jpeg::FrameHeader frameOf(const jpeg_decompress_struct& cinfo) {
  jpeg::FrameHeader frame;
  frame.process = cinfo.arith_code         ? jpeg::CodingProcess::kArithmetic
                  : cinfo.progressive_mode ? jpeg::CodingProcess::kProgressiveHuffman
                                           : jpeg::CodingProcess::kSequentialHuffman;
  frame.precision = cinfo.data_precision;
  frame.width = cinfo.image_width;
  frame.height = cinfo.image_height;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    frame.components.push_back({static_cast<std::uint8_t>(c.component_id),
                                static_cast<std::uint8_t>(c.h_samp_factor),
                                static_cast<std::uint8_t>(c.v_samp_factor)});
  }
  return frame;
}

std::vector<std::uint8_t> idsOf(const jpeg::FrameHeader& frame) {
  std::vector<std::uint8_t> ids;
  for (const auto& component : frame.components) ids.push_back(component.id);
  return ids;
}

// The raw planes of one iMCU row, and the conversion of the wanted pixels in them. Blocks that
// hold no wanted sample get no inverse DCT; those with few wanted rows get their wanted samples
// computed straight from the coefficients, bit for bit as libjpeg's islow IDCT would give them;
// the others get libjpeg's. For a sink of block means, every block's means are also taken from
// its coefficients and handed over as rows of the reduced picture.
class RowDelivery {
 public:
  RowDelivery(const jpeg_decompress_struct& cinfo, ColourModel model, PixelSink& sink,
              std::span<const std::uint32_t> columns, BlockMeanSink* means)
      : model_(model),
        sink_(sink),
        means_(means),
        height_(cinfo.image_height),
        rowsPerIMcu_(cinfo.max_v_samp_factor * DCTSIZE),
        components_(cinfo.num_components),
        maxVSampling_(cinfo.max_v_samp_factor),
        pixels_(columns.size()) {
    wantedRows_.reserve(rowsPerIMcu_);
    for (int c = 0; c < components_; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      std::size_t stride = std::size_t{info.width_in_blocks} * DCTSIZE;
      std::size_t rows = std::size_t(info.v_samp_factor) * DCTSIZE;
      samples_[c].resize(stride * rows);
      rows_[c].resize(rows);
      for (std::size_t r = 0; r < rows; ++r) rows_[c][r] = samples_[c].data() + r * stride;
      planes_[c] = rows_[c].data();
      vSampling_[c] = info.v_samp_factor;
      columnMasks_[c].assign(info.width_in_blocks, 0);
      // The sample that covers a pixel: its coordinate scaled down by the subsampling.
      offsets_[c].reserve(columns.size());
      for (std::uint32_t x : columns) {
        std::uint32_t offset =
            x * std::uint32_t(info.h_samp_factor) / std::uint32_t(cinfo.max_h_samp_factor);
        offsets_[c].push_back(offset);
        columnMasks_[c][offset / DCTSIZE] |= static_cast<std::uint8_t>(1u << offset % DCTSIZE);
      }
    }
    if (means_ != nullptr) prepareMeans(cinfo);
  }

  JSAMPIMAGE planes() { return planes_.data(); }
  JDIMENSION rowsPerIMcu() const { return rowsPerIMcu_; }

  // Puts a filter in front of libjpeg's inverse DCT, which it chose in jpeg_start_decompress:
  // blocks without a wanted sample are left alone (their samples are never read). The dispatch
  // table is libjpeg-turbo's internal interface (jpegint.h); each block arrives with its place
  // in the planes handed to jpeg_read_raw_data. jpeg_start_decompress has also filled each
  // component's multiplier table (dct_table), from quantisation tables that no longer change:
  // a single scan latched them, and a file of several scans has been read to its end.
  void installInverseDct(jpeg_decompress_struct& cinfo) {
    cinfo.client_data = this;
    for (int c = 0; c < components_; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      direct_[c] = cinfo.dct_method == JDCT_ISLOW && info.DCT_scaled_size == DCTSIZE;
      multipliers_[c] = static_cast<const std::int16_t*>(info.dct_table);
      limits_[c] =
          jpeg::dequantisationLimits(std::span<const std::int16_t, 64>(multipliers_[c], 64));
      libjpegIdct_[c] = cinfo.idct->inverse_DCT[c];
      cinfo.idct->inverse_DCT[c] = &RowDelivery::inverseDct;
    }
  }

  // Notes the wanted rows of the iMCU row that starts at image row `top`, before libjpeg
  // decodes it.
  void prepare(JDIMENSION top) {
    top_ = top;
    wantedRows_.clear();
    for (auto& masks : rowMasks_) masks.fill(0);
    for (JDIMENSION r = 0; r < rowsPerIMcu_ && top + r < height_; ++r) {
      if (!sink_.wantsRow(top + r)) continue;
      wantedRows_.push_back(r);
      for (int c = 0; c < components_; ++c) {
        JDIMENSION row = r * JDIMENSION(vSampling_[c]) / JDIMENSION(maxVSampling_);
        rowMasks_[c][row / DCTSIZE] |= static_cast<std::uint8_t>(1u << row % DCTSIZE);
      }
    }
  }

  // Hands the wanted rows of the prepared iMCU row to the sink.
  void deliver() {
    for (JDIMENSION r : wantedRows_) {
      std::array<const JSAMPLE*, 4> lines{};
      for (int c = 0; c < components_; ++c) lines[c] = rows_[c][r * vSampling_[c] / maxVSampling_];
      convert(lines);
      sink_.putRow(top_ + r, pixels_);
    }
    if (means_ != nullptr) deliverMeans();
  }

 private:
  static void inverseDct(j_decompress_ptr cinfo, jpeg_component_info* component,
                         JCOEFPTR coefficients, JSAMPARRAY output, JDIMENSION column) {
    auto& self = *static_cast<RowDelivery*>(cinfo->client_data);
    int c = component->component_index;
    // Blocks arrive in the planes handed to jpeg_read_raw_data; anything else goes unfiltered.
    const std::vector<JSAMPROW>& rows = self.rows_[c];
    std::size_t blockColumn = column / DCTSIZE;
    if (std::greater_equal<>{}(output, rows.data()) &&
        std::less<>{}(output, rows.data() + rows.size()) &&
        blockColumn < self.columnMasks_[c].size()) {
      auto blockRow = static_cast<std::size_t>(output - rows.data()) / DCTSIZE;
      if (self.means_ != nullptr) {
        jpeg::blockMeans(coefficients, self.multipliers_[c], self.reduction_,
                         self.meanPlanes_[c].data() +
                             blockRow * self.perBlock_ * self.meanStrides_[c] +
                             blockColumn * self.perBlock_,
                         self.meanStrides_[c]);
      }
      jpeg::WantedSamples wanted{self.rowMasks_[c][blockRow], self.columnMasks_[c][blockColumn]};
      if (wanted.rows == 0 || wanted.columns == 0) return;
      if (self.direct_[c] && jpeg::islowDirectPays(wanted) &&
          jpeg::islowWantedSamples({coefficients, self.multipliers_[c], &self.limits_[c]}, wanted,
                                   output, column)) {
        return;
      }
    }
    self.libjpegIdct_[c](cinfo, component, coefficients, output, column);
  }

  // Each component's means of one iMCU row, and which of them each reduced pixel takes: like
  // the pixels, the one whose square covers it.
  void prepareMeans(const jpeg_decompress_struct& cinfo) {
    reduction_ = means_->reduction();
    perBlock_ = DCTSIZE / reduction_;
    const std::uint32_t width = (cinfo.image_width + reduction_ - 1) / reduction_;
    reducedHeight_ = (cinfo.image_height + reduction_ - 1) / reduction_;
    meanPixels_.resize(width);
    for (int c = 0; c < components_; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      meanStrides_[c] = std::size_t{info.width_in_blocks} * perBlock_;
      meanPlanes_[c].assign(meanStrides_[c] * std::size_t(info.v_samp_factor) * perBlock_, 0);
      meanOffsets_[c].resize(width);
      for (std::uint32_t x = 0; x < width; ++x) {
        meanOffsets_[c][x] =
            x * std::uint32_t(info.h_samp_factor) / std::uint32_t(cinfo.max_h_samp_factor);
      }
    }
  }

  void deliverMeans() {
    const JDIMENSION rows = rowsPerIMcu_ / reduction_;
    const JDIMENSION top = top_ / reduction_;
    for (JDIMENSION r = 0; r < rows && top + r < reducedHeight_; ++r) {
      std::array<const std::uint8_t*, 4> lines{};
      for (int c = 0; c < components_; ++c) {
        lines[c] = meanPlanes_[c].data() + r * vSampling_[c] / maxVSampling_ * meanStrides_[c];
      }
      for (std::size_t i = 0; i < meanPixels_.size(); ++i) {
        const std::uint8_t s0 = lines[0][meanOffsets_[0][i]];
        if (components_ == 1) {
          meanPixels_[i] = jpeg::toRgba16(model_, s0, s0, s0, 0);
          continue;
        }
        const std::uint8_t s3 = components_ == 4 ? lines[3][meanOffsets_[3][i]] : 0;
        meanPixels_[i] = jpeg::toRgba16(model_, s0, lines[1][meanOffsets_[1][i]],
                                        lines[2][meanOffsets_[2][i]], s3);
      }
      means_->putMeanRow(top + r, meanPixels_);
    }
  }

  void convert(const std::array<const JSAMPLE*, 4>& lines) {
    std::size_t count = pixels_.size();
    if (components_ == 1) {
      for (std::size_t i = 0; i < count; ++i) {
        JSAMPLE v = lines[0][offsets_[0][i]];
        pixels_[i] = jpeg::toRgba16(model_, v, v, v, 0);
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      JSAMPLE s0 = lines[0][offsets_[0][i]];
      JSAMPLE s1 = lines[1][offsets_[1][i]];
      JSAMPLE s2 = lines[2][offsets_[2][i]];
      JSAMPLE s3 = components_ == 4 ? lines[3][offsets_[3][i]] : 0;
      pixels_[i] = jpeg::toRgba16(model_, s0, s1, s2, s3);
    }
  }

  ColourModel model_;
  PixelSink& sink_;
  BlockMeanSink* means_;
  JDIMENSION height_;
  JDIMENSION rowsPerIMcu_;
  int components_;
  int maxVSampling_;
  JDIMENSION top_ = 0;
  std::vector<JDIMENSION> wantedRows_;
  std::array<int, 4> vSampling_{};
  std::array<std::vector<JSAMPLE>, 4> samples_;
  std::array<std::vector<JSAMPROW>, 4> rows_;
  std::array<JSAMPARRAY, 4> planes_{};
  std::array<std::vector<std::uint32_t>, 4> offsets_;
  // Per component: the wanted samples of each block column, and of each block row of the
  // current iMCU row (at most 4 block rows: the largest sampling factor).
  std::array<std::vector<std::uint8_t>, 4> columnMasks_;
  std::array<std::array<std::uint8_t, 4>, 4> rowMasks_{};
  std::vector<Rgba16> pixels_;
  std::array<inverse_DCT_method_ptr, 4> libjpegIdct_{};
  // Per component: whether libjpeg runs the 8 x 8 islow IDCT, and its multipliers.
  std::array<bool, 4> direct_{};
  std::array<const std::int16_t*, 4> multipliers_{};
  std::array<jpeg::DequantisationLimits, 4> limits_{};
  // For a sink of block means: the reduction, the means per block side, the reduced picture's
  // height, and per component the means of the current iMCU row with their row stride.
  std::uint32_t reduction_ = 1;
  std::uint32_t perBlock_ = DCTSIZE;
  JDIMENSION reducedHeight_ = 0;
  std::array<std::vector<std::uint8_t>, 4> meanPlanes_;
  std::array<std::size_t, 4> meanStrides_{};
  std::array<std::vector<std::uint32_t>, 4> meanOffsets_;
  std::vector<Rgba16> meanPixels_;
};

// A frame of no lines or no columns has no pixels to decode; the rest of the file must still
// hold together.
Status decodeEmptyPicture(std::FILE* file, const jpeg::FrameScan& scan, PixelSink& sink) {
  auto colour = jpeg::walkRestOfFile(file, scan.colour);
  if (!colour) return std::unexpected(colour.error());
  std::vector<std::uint8_t> ids = idsOf(scan.frame);
  auto model = jpeg::chooseColourModel({ids, colour->sawJfif, colour->sawAdobe, 0});
  if (!model) return std::unexpected(model.error());
  return sink.start({scan.frame.width, scan.frame.height});
}

Status checkColumns(std::span<const std::uint32_t> columns, std::uint32_t width) {
  for (std::uint32_t x : columns) {
    if (x >= width) {
      return imageFailure(ErrorKind::BadInput, "pixel sink asked for column " + std::to_string(x) +
                                                   " of a " + std::to_string(width) +
                                                   "-column picture");
    }
  }
  return {};
}

}  // namespace

Status decodeJpeg(std::FILE* file, PixelSink& sink) {
  return decodeJpeg(file, sink, jpeg::configuredMemoryLimit());
}

Status decodeJpeg(std::FILE* file, PixelSink& sink, std::size_t memoryLimit) {
  long start = std::ftell(file);
  if (start < 0) return jpeg::invalidJpeg("input stream is not seekable");
  if (auto scan = jpeg::scanToFrameHeader(file)) {
    if (auto checked = jpeg::checkFrame(scan->frame); !checked) return checked;
    if (scan->frame.width == 0 || scan->frame.height == 0) {
      return decodeEmptyPicture(file, *scan, sink);
    }
  }
  if (std::fseek(file, start, SEEK_SET) != 0) return jpeg::invalidJpeg("cannot rewind the input");

  Decompressor decompressor(file);
  jpeg_decompress_struct& cinfo = decompressor.cinfo;
  bool headerRead = jpeg::runBoxed(decompressor.errors, [&] {
    jpeg_create_decompress(&cinfo);
    decompressor.source.attach(cinfo);
    // jpeg_create_decompress clears the hook.
    cinfo.progress = &decompressor.progress;
    jpeg_read_header(&cinfo, TRUE);
  });
  if (!headerRead) return std::unexpected(libjpegError(decompressor, memoryLimit));

  // The frame libjpeg decodes is the one that must pass, whatever the scan above saw.
  jpeg::FrameHeader frame = frameOf(cinfo);
  if (auto checked = jpeg::checkFrame(frame); !checked) return checked;
  std::vector<std::uint8_t> ids = idsOf(frame);
  auto model = jpeg::chooseColourModel(
      {ids, cinfo.saw_JFIF_marker != 0, cinfo.saw_Adobe_marker != 0, cinfo.Adobe_transform});
  if (!model) return std::unexpected(model.error());

  if (auto started = sink.start({frame.width, frame.height, false, true}); !started) {
    return started;
  }
  if (!sink.wantsPixels()) return {};
  BlockMeanSink* means = sink.blockMeans();
  std::span<const std::uint32_t> columns = sink.columns();
  if (auto checked = checkColumns(columns, frame.width); !checked) return checked;

  // Raw samples: no upsampling, no colour conversion, no smoothing; the inverse DCT and the
  // colour conversion are done for the sampled pixels only.
  cinfo.raw_data_out = TRUE;
  cinfo.out_color_space = cinfo.jpeg_color_space;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  if (memoryLimit != 0) cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  RowDelivery delivery(cinfo, *model, sink, columns, means);
  decompressor.progress.sink = &sink;
  // From here libjpeg allocates the picture's buffers, within the process's one budget.
  const DecodingSlot slot;

  bool decoded = jpeg::runBoxed(decompressor.errors, [&] {
    jpeg_start_decompress(&cinfo);
    delivery.installInverseDct(cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      delivery.prepare(cinfo.output_scanline);
      jpeg_read_raw_data(&cinfo, delivery.planes(), delivery.rowsPerIMcu());
      delivery.deliver();
    }
    jpeg_finish_decompress(&cinfo);
  });
  if (decompressor.progress.cancelled) return decodingCancelled();
  if (!decoded) return std::unexpected(libjpegError(decompressor, memoryLimit));
  return {};
}

}  // namespace imaging
