#pragma once

#include <cstdio>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace imaging::jpeg {

// A libjpeg source manager that reads a stdio stream through one large buffer. A stream that
// ends before EOI raises libjpeg's "premature end" warning, a read error its read error.
class FileSource {
 public:
  explicit FileSource(std::FILE* file);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  void attach(jpeg_decompress_struct& cinfo);

 private:
  static void initSource(j_decompress_ptr cinfo);
  static boolean fillInputBuffer(j_decompress_ptr cinfo);
  static void skipInputData(j_decompress_ptr cinfo, long count);
  static void termSource(j_decompress_ptr cinfo);

  // libjpeg hands back only the jpeg_source_mgr; the derived part leads to this object.
  struct Manager : jpeg_source_mgr {
    FileSource* owner = nullptr;
  };

  Manager manager_{};
  std::FILE* file_;
  std::unique_ptr<JOCTET[]> buffer_;
};

}  // namespace imaging::jpeg
