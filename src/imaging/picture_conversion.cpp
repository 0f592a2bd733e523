/*
 * Splits a conversion into reading and writing while keeping the results of a single pass.
 * readPicture leaves the destination alone and records how far it got; writePicture then creates
 * the file and reports failures in the order a single pass would meet them. If readPicture threw,
 * destinationBeforeFault takes the place of writePicture.
 */
#include "imaging/picture_conversion.h"

#include <cerrno>
#include <cstring>

#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/scratch_file.h"

namespace imaging {
namespace {

using Step = PictureRead::Step;

Status closeInput(InputFile& input, const std::string& path) {
  if (std::fclose(input.release()) != 0) {
    return imageFailure(ErrorKind::LocalIo, "close " + path + ": " + std::strerror(errno));
  }
  return {};
}

// Whether the stage had created the destination before step `read.reached`.
bool destinationCreated(const PictureRead& read) {
  if (read.reached == Step::kOpening) return false;
  // With two different files, a decoding failure comes after creation; with one shared file it
  // comes before, and only kEncoding or kDone counts as created.
  return !read.sourceIsDestination || read.reached != Step::kDecoding;
}

}  // namespace

void readPicture(const std::string& srcFile, const std::string& dest, PixelSink& sink,
                 const PngEncoding& encode, PictureRead& read) {
  read = PictureRead{};
  auto input = openForReading(srcFile);
  if (!input) {
    read.failure = std::move(input.error());
    return;
  }
  read.sourceIsDestination = isSameFile(input->get(), dest);

  // Set before the call, so an exception from decodeImage leaves the right step recorded.
  read.reached = Step::kDecoding;
  if (auto decoded = decodeImage(input->get(), sink); !decoded) {
    read.failure = std::move(decoded.error());
    return;
  }
  read.reached = Step::kEncoding;
  auto png = encode();
  if (!png) {
    read.failure = std::move(png.error());
    return;
  }
  read.png = std::move(*png);
  read.reached = Step::kDone;
  // A close error is kept apart from `failure`: reached stays kDone, so the PNG is still written
  // and this error is reported last.
  read.sourceClosed = closeInput(*input, srcFile);
}

Status writePicture(const PictureRead& read, const std::string& dest) {
  if (!destinationCreated(read)) return std::unexpected(read.failure);
  auto output = OutputFile::create(dest);
  if (!output) return std::unexpected(output.error());
  // Checked after creation, so a creation error takes precedence over the recorded failure.
  if (read.reached != Step::kDone) return std::unexpected(read.failure);
  if (auto written = output->write(read.png); !written) return written;
  if (auto closed = output->close(); !closed) return closed;
  return read.sourceClosed;
}

Status destinationBeforeFault(const PictureRead& read, const std::string& dest) {
  if (!destinationCreated(read)) return {};
  // The stage's file owner closed it while the exception passed, unchecked.
  if (auto output = OutputFile::create(dest); !output) return std::unexpected(output.error());
  return {};
}

}  // namespace imaging
