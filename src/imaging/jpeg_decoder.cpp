#include "imaging/jpeg_decoder.h"

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/decoding_slot.h"
#include "imaging/jpeg_block_rows.h"
#include "imaging/jpeg_colour.h"
#include "imaging/jpeg_error.h"
#include "imaging/jpeg_error_box.h"
#include "imaging/jpeg_frame.h"
#include "imaging/jpeg_memory_limit.h"
#include "imaging/jpeg_scan_decoder.h"
#include "imaging/jpeg_scan_limit.h"
#include "imaging/jpeg_source.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jerror.h>
#include <jpeglib.h>

namespace imaging {
namespace {

using jpeg::ColourModel;

// The blocks of jpeg_read_coefficients are read as 16-bit numbers.
static_assert(std::is_same_v<JCOEF, std::int16_t>);
static_assert(DCTSIZE == 8 && BITS_IN_JSAMPLE == 8 && std::is_same_v<JSAMPLE, std::uint8_t>);

// libjpeg calls its progress monitor before each iMCU row it reads: for every scan inside
// jpeg_read_coefficients, and at each jpeg_read_raw_data call. The decoding stops there,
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

// The frame's blocks as jpeg_read_coefficients left them, with the quantisation tables it
// latched for each component.
jpeg::BlockLayout layoutOf(const jpeg_decompress_struct& cinfo) {
  jpeg::BlockLayout layout;
  layout.width = cinfo.image_width;
  layout.height = cinfo.image_height;
  layout.maxH = cinfo.max_h_samp_factor;
  layout.maxV = cinfo.max_v_samp_factor;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    jpeg::BlockComponent component;
    component.h = info.h_samp_factor;
    component.v = info.v_samp_factor;
    component.widthInBlocks = info.width_in_blocks;
    component.heightInBlocks = info.height_in_blocks;
    // A component that no scan held has no table; its blocks are all zero.
    if (info.quant_table != nullptr) {
      for (int i = 0; i < 64; ++i) {
        component.multipliers[i] = static_cast<std::int16_t>(info.quant_table->quantval[i]);
      }
    }
    layout.components.push_back(component);
  }
  return layout;
}

// libjpeg's verdict on the whole file from `start`, for a file the own decoder found fault
// with, or bytes it cannot judge: libjpeg decodes it again (streaming: the decoder takes
// single-scan files only) and its failure, in its words, is the file's.
Status libjpegVerdict(std::FILE* file, long start, std::size_t memoryLimit) {
  if (std::fseek(file, start, SEEK_SET) != 0) return jpeg::invalidJpeg("cannot rewind the input");
  Decompressor decompressor(file);
  jpeg_decompress_struct& cinfo = decompressor.cinfo;
  bool decoded = jpeg::runBoxed(decompressor.errors, [&] {
    jpeg_create_decompress(&cinfo);
    decompressor.source.attach(cinfo);
    cinfo.progress = &decompressor.progress;
    jpeg_read_header(&cinfo, TRUE);
    cinfo.raw_data_out = TRUE;
    cinfo.out_color_space = cinfo.jpeg_color_space;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    if (memoryLimit != 0) cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
    jpeg_start_decompress(&cinfo);
    std::array<JSAMPARRAY, MAX_COMPONENTS> planes{};
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      planes[c] = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             info.width_in_blocks * DCTSIZE,
                                             static_cast<JDIMENSION>(info.v_samp_factor * DCTSIZE));
    }
    const auto rows = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * DCTSIZE);
    while (cinfo.output_scanline < cinfo.output_height) {
      jpeg_read_raw_data(&cinfo, planes.data(), rows);
    }
    jpeg_finish_decompress(&cinfo);
  });
  if (!decoded) return std::unexpected(libjpegError(decompressor, memoryLimit));
  return {};
}

// A scan the own decoder takes, into the sink. Only what it cannot judge, or finds at fault,
// goes to libjpeg for its verdict.
Status decodeBaseline(std::FILE* file, long start, const jpeg::BaselineScan& scan,
                      ColourModel model, PixelSink& sink, std::span<const std::uint32_t> columns,
                      BlockMeanSink* means, std::size_t memoryLimit) {
  jpeg::BlockRows rows(scan.layout, model, sink, columns, means);
  const DecodingSlot slot;
  const jpeg::ScanResult result = jpeg::decodeBaselineScan(scan, file, rows, &sink);
  switch (result.outcome) {
    case jpeg::ScanOutcome::kDecoded:
      return {};
    case jpeg::ScanOutcome::kCancelled:
      return decodingCancelled();
    case jpeg::ScanOutcome::kIrregular:
      return libjpegVerdict(file, start, memoryLimit);
    case jpeg::ScanOutcome::kFailed:
      break;
  }
  if (auto verdict = libjpegVerdict(file, start, memoryLimit); !verdict) return verdict;
  return jpeg::invalidJpeg(result.failure);
}

// Everything else: libjpeg reads the whole file into its coefficient buffer (within the memory
// limit), and the blocks go to the sink from there.
Status decodeThroughLibjpeg(Decompressor& decompressor, ColourModel model, PixelSink& sink,
                            std::span<const std::uint32_t> columns, BlockMeanSink* means,
                            std::size_t memoryLimit) {
  jpeg_decompress_struct& cinfo = decompressor.cinfo;
  if (memoryLimit != 0) cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  decompressor.progress.sink = &sink;
  // From here libjpeg allocates the picture's buffers, within the process's one budget.
  const DecodingSlot slot;
  jvirt_barray_ptr* coefficients = nullptr;
  bool read =
      jpeg::runBoxed(decompressor.errors, [&] { coefficients = jpeg_read_coefficients(&cinfo); });
  if (decompressor.progress.cancelled) return decodingCancelled();
  if (!read) return std::unexpected(libjpegError(decompressor, memoryLimit));

  const jpeg::BlockLayout layout = layoutOf(cinfo);
  jpeg::BlockRows rows(layout, model, sink, columns, means);
  bool cancelled = false;
  bool delivered = jpeg::runBoxed(decompressor.errors, [&] {
    for (std::uint32_t row = 0; row < rows.iMcuRows(); ++row) {
      if (sink.cancelled()) {
        cancelled = true;
        return;
      }
      rows.begin(row);
      for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg::BlockComponent& component = layout.components[c];
        for (int y = 0; y < component.v; ++y) {
          const JDIMENSION blockRow = row * JDIMENSION(component.v) + JDIMENSION(y);
          if (blockRow >= component.heightInBlocks) break;
          JBLOCKARRAY line = (*cinfo.mem->access_virt_barray)(
              reinterpret_cast<j_common_ptr>(&cinfo), coefficients[c], blockRow, 1, FALSE);
          for (JDIMENSION column = 0; column < component.widthInBlocks; ++column) {
            rows.putBlock(c, y, column, line[0][column]);
          }
        }
      }
      rows.deliver();
    }
    jpeg_finish_decompress(&cinfo);
  });
  if (cancelled) return decodingCancelled();
  if (!delivered) return std::unexpected(libjpegError(decompressor, memoryLimit));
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

  // jpeg_read_header leaves the source at the first scan's entropy-coded data.
  const long dataOffset = std::ftell(file) - static_cast<long>(cinfo.src->bytes_in_buffer);
  if (auto scan = jpeg::baselineScanOf(cinfo, dataOffset)) {
    return decodeBaseline(file, start, *scan, *model, sink, columns, means, memoryLimit);
  }
  return decodeThroughLibjpeg(decompressor, *model, sink, columns, means, memoryLimit);
}

}  // namespace imaging
