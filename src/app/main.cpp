#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/base_name.h"
#include "app/my_event.h"
#include "app/picture_work.h"
#include "app/scratch_files.h"
#include "aws/session.h"
#include "base/error.h"
#include "base/written_marks.h"
#include "imaging/jpeg_memory_limit.h"
#include "imaging/thumbnail_maker.h"
#include "intake/download.h"
#include "intake/screening.h"
#include "lambda/context.h"
#include "lambda/runtime.h"
#include "net/runtime_interface.h"
#include "publication/upload.h"

namespace {

// Logs "prefix: message" on one line (the message's outside text escaped, see Error::forLog) and
// gives the error back for the handler to return.
std::unexpected<Error> stageFailed(const char* prefix, Error error) {
  const std::string line = std::string(prefix) + ": " + error.forLog() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::unexpected(std::move(error));
}

// What this process wrote in /tmp, removed before the next download.
ScratchFiles scratchFiles;

// The picture work's canvas and buffers, made at the first picture and kept for the process.
imaging::ThumbnailMaker& thumbnailMaker() {
  static imaging::ThumbnailMaker maker;
  return maker;
}

}  // namespace

Result<std::string> HandleRequest(const lambda::Context&, const MyEvent& event) {
  const std::string requestLine = "Got a new request: " + describeForLog(event) + "\n";
  std::fwrite(requestLine.data(), 1, requestLine.size(), stdout);
  const std::string basename = baseName(event.Image);
  const std::string imgPath = "/tmp/" + basename;

  scratchFiles.removeAllBut(imgPath);
  scratchFiles.remember(imgPath);
  const Status downloaded = DownloadImage(event.Image, imgPath);
  if (!downloaded) return stageFailed("Could not download image", downloaded.error());

  // The thumbnail and its gray copy are made while the label call is in flight, from the
  // decoding that also makes the screening copy when the picture needs one; their files are
  // written below, when the stages write them. Leaving this scope calls off what is still
  // running and waits for it, so a refused picture gets no file.
  const std::string resizedPng = "/tmp/resized.png";
  PictureWork pictureWork(thumbnailMaker(), imgPath, resizedPng);

  Verdict verdict =
      IsImageAcceptable(imgPath, [&pictureWork] { return pictureWork.screeningCopy(); });
  const std::string labelsLine = formatLabels(verdict.labels) + "\n";
  std::fwrite(labelsLine.data(), 1, labelsLine.size(), stdout);
  if (!verdict.ok) return std::string("The image cannot be published.");
  // A thumbnail that shows another picture than the one screened is screened too.
  if (const auto thumbnail = pictureWork.departingThumbnail()) {
    verdict = IsThumbnailAcceptable(std::move(verdict), *thumbnail);
    if (verdict.thumbnailLabels) {
      const std::string line =
          "Screened the thumbnail too: " + formatLabels(*verdict.thumbnailLabels) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (!verdict.ok) return std::string("The image cannot be published.");
  }

  scratchFiles.remember(resizedPng);
  const Status resized = pictureWork.writeThumbnail();
  if (!resized) return stageFailed("Resize failed", resized.error());

  const std::string grayscalePng = "/tmp/grayscale.png";
  scratchFiles.remember(grayscalePng);
  const Status gray = pictureWork.writeGray(grayscalePng);
  if (!gray) return stageFailed("Grayscale conversion failed", gray.error());

  const Status thumbUploaded = Upload(resizedPng, basename + "-thumb.png", event.Bucket);
  if (!thumbUploaded) return stageFailed("Upload failed", thumbUploaded.error());
  const Status grayUploaded = Upload(grayscalePng, basename + "-gray.png", event.Bucket);
  if (!grayUploaded) return stageFailed("Upload failed", grayUploaded.error());

  return "Done: " + basename;
}

int main() {
  // One malloc arena: the picture worker's thread would otherwise get an arena of its own, which
  // keeps its high-water mark on top of the main thread's for the life of the process. The two
  // threads rarely allocate at the same time (the main one mostly waits on the label call).
  mallopt(M_ARENA_MAX, 1);
  // Lines reach the log as they are written, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A peer that closes early must fail its request, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The one reader of the process environment, handed to each part that needs a variable.
  const Environment environment = processEnvironment();
  // Half the function's memory, the one budget of the process's JPEG decodings.
  imaging::jpeg::configureMemoryLimit(environment);

  Result<aws::Session> session = aws::connectAWS(environment);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 2;
  }
  aws::sess = std::move(*session);
  intake::processInterfacePort = net::runtimeInterfacePort(environment);
  // What an earlier process of the function left of downloads it never completed.
  written_marks::tidy("/tmp");

  return lambda::start(lambda::bindHandler(HandleRequest), environment);
}
