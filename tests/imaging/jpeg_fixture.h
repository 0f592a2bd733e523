#pragma once

// JPEG fixtures written with libjpeg-turbo's encoder from raw samples, so every stored sample is
// known; and the test sink that records what a decoder delivers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imaging/jpeg_decoder.h"
#include "imaging/pixel_sink.h"

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace jpegtest {

using Bytes = std::vector<std::uint8_t>;

struct Sampling {
  int h = 1;
  int v = 1;
};

struct RawPicture {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  J_COLOR_SPACE colourSpace = JCS_YCbCr;
  std::vector<Sampling> sampling = {{1, 1}, {1, 1}, {1, 1}};
  // Stored sample of component c at (x, y) in that component's own resolution.
  std::function<std::uint8_t(int c, std::uint32_t x, std::uint32_t y)> sample;
  bool progressive = false;
  int quality = 100;
  std::vector<jpeg_scan_info> scans;  // a scan script of the caller's; empty: the default
  int restartRows = 0;
  std::optional<bool> writeJfif;
  std::optional<bool> writeAdobe;
  std::vector<int> componentIds;  // empty: the encoder's own
};

// A sample function whose every 8 x 8 block is flat, so quality 100 stores it exactly: the value
// depends on the component and the block only.
inline std::function<std::uint8_t(int, std::uint32_t, std::uint32_t)> flatBlocks(int seed = 0) {
  return [seed](int c, std::uint32_t x, std::uint32_t y) {
    std::uint32_t bx = x / 8, by = y / 8;
    return static_cast<std::uint8_t>((37 * bx + 101 * by + 71 * c + 13 * seed) * 7 % 256);
  };
}

namespace detail {
[[noreturn]] inline void throwError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  throw std::runtime_error(text);
}
}  // namespace detail

// The component's size in samples (T.81 A.1.1).
inline std::uint32_t componentSize(std::uint32_t size, int factor, int maxFactor) {
  return static_cast<std::uint32_t>((std::uint64_t{size} * factor + maxFactor - 1) / maxFactor);
}

inline Bytes encodeRaw(const RawPicture& picture) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  errors.error_exit = detail::throwError;
  jpeg_create_compress(&c);
  std::unique_ptr<jpeg_compress_struct, void (*)(jpeg_compress_struct*)> owner(
      &c, [](jpeg_compress_struct* p) { jpeg_destroy_compress(p); });
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  std::unique_ptr<unsigned char*, void (*)(unsigned char**)> bufferOwner(
      &buffer, [](unsigned char** p) { std::free(*p); });

  int count = static_cast<int>(picture.sampling.size());
  c.image_width = picture.width;
  c.image_height = picture.height;
  c.input_components = count;
  c.in_color_space = picture.colourSpace;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, picture.colourSpace);
  jpeg_set_quality(&c, picture.quality, TRUE);
  c.dct_method = JDCT_ISLOW;
  c.raw_data_in = TRUE;
  c.restart_in_rows = picture.restartRows;
  if (picture.writeJfif) c.write_JFIF_header = *picture.writeJfif;
  if (picture.writeAdobe) c.write_Adobe_marker = *picture.writeAdobe;
  int maxH = 1, maxV = 1;
  for (int i = 0; i < count; ++i) {
    c.comp_info[i].h_samp_factor = picture.sampling[i].h;
    c.comp_info[i].v_samp_factor = picture.sampling[i].v;
    if (!picture.componentIds.empty()) c.comp_info[i].component_id = picture.componentIds[i];
    maxH = std::max(maxH, picture.sampling[i].h);
    maxV = std::max(maxV, picture.sampling[i].v);
  }
  if (picture.progressive) jpeg_simple_progression(&c);
  if (!picture.scans.empty()) {
    c.scan_info = picture.scans.data();
    c.num_scans = static_cast<int>(picture.scans.size());
  }
  jpeg_start_compress(&c, TRUE);

  std::vector<std::vector<JSAMPLE>> samples(count);
  std::vector<std::vector<JSAMPROW>> rows(count);
  std::vector<JSAMPARRAY> planes(count);
  for (int i = 0; i < count; ++i) {
    std::size_t stride = c.comp_info[i].width_in_blocks * DCTSIZE;
    std::size_t lines = picture.sampling[i].v * DCTSIZE;
    samples[i].resize(stride * lines);
    rows[i].resize(lines);
    for (std::size_t r = 0; r < lines; ++r) rows[i][r] = samples[i].data() + r * stride;
    planes[i] = rows[i].data();
  }
  for (std::uint32_t top = 0; top < picture.height; top += maxV * DCTSIZE) {
    for (int i = 0; i < count; ++i) {
      std::uint32_t w = componentSize(picture.width, picture.sampling[i].h, maxH);
      std::uint32_t h = componentSize(picture.height, picture.sampling[i].v, maxV);
      std::uint32_t stride = c.comp_info[i].width_in_blocks * DCTSIZE;
      std::uint32_t lines = picture.sampling[i].v * DCTSIZE;
      std::uint32_t firstLine = top / maxV * picture.sampling[i].v;
      for (std::uint32_t r = 0; r < lines; ++r) {
        for (std::uint32_t x = 0; x < stride; ++x) {
          // Padding repeats the last sample, as T.81 suggests for incomplete blocks.
          rows[i][r][x] = picture.sample(i, std::min(x, w - 1), std::min(firstLine + r, h - 1));
        }
      }
    }
    jpeg_write_raw_data(&c, planes.data(), maxV * DCTSIZE);
  }
  jpeg_finish_compress(&c);
  return Bytes(buffer, buffer + size);
}

// Offset of the first marker `code` (its 0xFF byte) among the segments before the first scan.
inline std::size_t findMarker(const Bytes& file, std::uint8_t code) {
  std::size_t i = 2;
  while (i + 4 <= file.size() && file[i] == 0xFF) {
    if (file[i + 1] == code) return i;
    if (file[i + 1] == 0xDA) break;
    i += 2 + (file[i + 2] << 8 | file[i + 3]);
  }
  throw std::runtime_error("marker not found");
}

// Offset of the first byte of entropy-coded data of the first scan.
inline std::size_t firstScanData(const Bytes& file) {
  std::size_t sos = findMarker(file, 0xDA);
  return sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
}

// Records the delivered rows; wants the listed rows and columns (all when none are listed).
class RecordingSink : public imaging::PixelSink {
 public:
  RecordingSink() = default;
  RecordingSink(std::vector<std::uint32_t> rows, std::vector<std::uint32_t> columns)
      : wantedRows_(std::move(rows)), columns_(std::move(columns)), allColumns_(false) {}

  Status start(imaging::ImageHeader header) override {
    header_ = header;
    ++starts_;
    if (refusal_) return std::unexpected(*refusal_);
    if (allColumns_) {
      columns_.clear();
      for (std::uint32_t x = 0; x < header.width; ++x) columns_.push_back(x);
    }
    return {};
  }
  bool wantsRow(std::uint32_t y) const override {
    if (wantedRows_.empty()) return true;
    for (auto row : wantedRows_) {
      if (row == y) return true;
    }
    return false;
  }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const imaging::Rgba16> pixels) override {
    ++rowCalls_[y];
    rows_[y].assign(pixels.begin(), pixels.end());
  }

  void refuseWith(Error error) { refusal_ = std::move(error); }

  imaging::ImageHeader header() const { return header_; }
  int starts() const { return starts_; }
  const std::map<std::uint32_t, std::vector<imaging::Rgba16>>& rows() const { return rows_; }
  const std::map<std::uint32_t, int>& rowCalls() const { return rowCalls_; }

 private:
  std::vector<std::uint32_t> wantedRows_;
  std::vector<std::uint32_t> columns_;
  bool allColumns_ = true;
  std::optional<Error> refusal_;
  imaging::ImageHeader header_;
  int starts_ = 0;
  std::map<std::uint32_t, std::vector<imaging::Rgba16>> rows_;
  std::map<std::uint32_t, int> rowCalls_;
};

// libjpeg's own decoder on an in-memory file, its header read; its errors throw.
class LibjpegReader {
 public:
  explicit LibjpegReader(const Bytes& file) {
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = detail::throwError;
    jpeg_create_decompress(&cinfo);
    try {
      jpeg_mem_src(&cinfo, file.data(), file.size());
      jpeg_read_header(&cinfo, TRUE);
    } catch (...) {
      jpeg_destroy_decompress(&cinfo);
      throw;
    }
  }
  ~LibjpegReader() { jpeg_destroy_decompress(&cinfo); }
  LibjpegReader(const LibjpegReader&) = delete;
  LibjpegReader& operator=(const LibjpegReader&) = delete;

  jpeg_error_mgr errors{};
  jpeg_decompress_struct cinfo{};
};

// libjpeg's decode of a whole file into `space`, three samples a pixel, with its islow inverse
// DCT and without fancy upsampling or block smoothing, so each chroma sample is repeated over the
// pixels it covers. JCS_YCbCr gives a Y'CbCr file's stored samples; JCS_RGB applies libjpeg's own
// rounding of the colour equations.
inline std::vector<std::uint8_t> libjpegPixels(const Bytes& file, J_COLOR_SPACE space,
                                               std::uint32_t& width, std::uint32_t& height) {
  LibjpegReader reader(file);
  jpeg_decompress_struct& d = reader.cinfo;
  d.out_color_space = space;
  d.do_fancy_upsampling = FALSE;
  d.do_block_smoothing = FALSE;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  width = d.output_width;
  height = d.output_height;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + std::size_t{d.output_scanline} * width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  return pixels;
}

inline Status decodeBytes(const Bytes& file, imaging::PixelSink& sink, std::size_t limit = 0) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
      fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb"), &std::fclose);
  if (!stream) throw std::runtime_error("fmemopen failed");
  return imaging::decodeJpeg(stream.get(), sink, limit);
}

inline Bytes readFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  Bytes bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace jpegtest
