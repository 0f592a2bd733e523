#pragma once

#include <cstddef>
#include <cstdio>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// Decodes the JPEG file that starts at the stream's current position (its SOI marker) into
// `sink`, iMCU row by iMCU row, reading the file to its EOI. Takes baseline, extended
// sequential and progressive Huffman frames with 8-bit samples: gray, Y'CbCr at 4:4:4, 4:4:0,
// 4:2:2, 4:2:0, 4:1:1 or 4:1:0, RGB, and Adobe CMYK or YCCK (all planes at full resolution, or
// Cb and Cr subsampled like Y'CbCr with K at the resolution of Y). libjpeg-turbo reads the
// header; a single sequential scan of all components is decoded by the own baseline decoder
// (jpeg_scan_decoder.h), streaming, and anything else by libjpeg through its coefficient buffer,
// whose memory is capped from the function's configured memory (see jpeg_memory_limit.h). The
// stream must be seekable: the frame is checked before libjpeg reads it, and a file the own
// decoder finds at fault is read again by libjpeg, whose verdict and words are the file's.
Status decodeJpeg(std::FILE* file, PixelSink& sink);

// The same with an explicit cap on libjpeg's memory in bytes; 0 means no cap.
Status decodeJpeg(std::FILE* file, PixelSink& sink, std::size_t memoryLimit);

}  // namespace imaging
