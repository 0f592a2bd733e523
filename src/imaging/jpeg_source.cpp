/*
 * Feeds libjpeg from a stdio stream in blocks of up to 64 KiB. attach hooks the manager into a
 * decompressor with an empty buffer, so libjpeg's first read goes through fillInputBuffer; the
 * static callbacks find their object again through the manager's owner pointer.
 */
#include "imaging/jpeg_source.h"

#include <jerror.h>

namespace imaging::jpeg {
namespace {

// Large enough that a multi-megabyte file costs few reads, small beside the decoder's buffers.
constexpr std::size_t kBufferSize = 64 * 1024;

// The EOI marker libjpeg is handed when the stream ends early, so it stops cleanly.
constexpr JOCTET kFakeEoi[] = {0xFF, JPEG_EOI};

}  // namespace

FileSource::FileSource(std::FILE* file)
    : file_(file), buffer_(std::make_unique_for_overwrite<JOCTET[]>(kBufferSize)) {
  manager_.owner = this;
  manager_.init_source = &FileSource::initSource;
  manager_.fill_input_buffer = &FileSource::fillInputBuffer;
  manager_.skip_input_data = &FileSource::skipInputData;
  manager_.resync_to_restart = &jpeg_resync_to_restart;
  manager_.term_source = &FileSource::termSource;
}

// cinfo keeps a pointer into this object, which must therefore outlive its use by the
// decompressor.
void FileSource::attach(jpeg_decompress_struct& cinfo) {
  manager_.next_input_byte = nullptr;
  manager_.bytes_in_buffer = 0;
  cinfo.src = &manager_;
}

void FileSource::initSource(j_decompress_ptr) {}

void FileSource::termSource(j_decompress_ptr) {}

boolean FileSource::fillInputBuffer(j_decompress_ptr cinfo) {
  FileSource* self = static_cast<Manager*>(cinfo->src)->owner;
  std::size_t count = std::fread(self->buffer_.get(), 1, kBufferSize, self->file_);
  if (count == 0) {
    // A short read hands over what it got; only a read of zero bytes is examined for error or end.
    if (std::ferror(self->file_)) ERREXIT(cinfo, JERR_FILE_READ);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    self->manager_.next_input_byte = kFakeEoi;
    self->manager_.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
  }
  self->manager_.next_input_byte = self->buffer_.get();
  self->manager_.bytes_in_buffer = count;
  return TRUE;
}

// Skips across refills: with 30000 bytes buffered, a skip of 100000 leaves 70000, a full refill
// takes 65536 of them, and the next one is advanced by 4464.
void FileSource::skipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& manager = *cinfo->src;
  auto remaining = static_cast<std::size_t>(count);
  while (remaining > manager.bytes_in_buffer) {
    remaining -= manager.bytes_in_buffer;
    fillInputBuffer(cinfo);
  }
  manager.next_input_byte += remaining;
  manager.bytes_in_buffer -= remaining;
}

}  // namespace imaging::jpeg
