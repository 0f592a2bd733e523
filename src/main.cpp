/*
 * Runs an image pipeline as a Lambda function. main sets up output and signal handling, opens the
 * AWS session and hands HandleRequest to the runtime, which calls it for each event. An event
 * passes through download, screening, resizing, grayscale conversion and two uploads, and the
 * first stage to fail ends it. previousDownload and the fixed /tmp file names are shared between
 * requests, so the handler depends on requests running one at a time.
 */
#include <csignal>
#include <cstdio>
#include <string>

#include "aws/session.h"
#include "base_name.h"
#include "error.h"
#include "imaging/grayscale.h"
#include "imaging/resize.h"
#include "intake/download.h"
#include "intake/screening.h"
#include "lambda/context.h"
#include "lambda/runtime.h"
#include "my_event.h"
#include "previous_download.h"
#include "publication/upload.h"

namespace {

// Logs "prefix: message" on one line and gives the error back for the handler to return.
std::unexpected<Error> stageFailed(const char* prefix, Error error) {
  std::printf("%s: %s\n", prefix, error.message.c_str());
  return std::unexpected(std::move(error));
}

PreviousDownload previousDownload;

}  // namespace

Result<std::string> HandleRequest(const lambda::Context&, const MyEvent& event) {
  std::printf("Got a new request: %s\n", describeForLog(event).c_str());
  const std::string basename = baseName(event.Image);
  const std::string imgPath = "/tmp/" + basename;

  previousDownload.beforeDownload(imgPath);
  const Status downloaded = DownloadImage(event.Image, imgPath);
  // Runs before the result is checked, so it also follows a failed download.
  previousDownload.afterDownload(imgPath);
  if (!downloaded) return stageFailed("Could not download image", downloaded.error());

  const Verdict verdict = IsImageAcceptable(imgPath);
  const std::string labelsLine = formatLabels(verdict.labels) + "\n";
  std::fwrite(labelsLine.data(), 1, labelsLine.size(), stdout);
  // A refused image is a normal result, not an error, and its labels have already been logged.
  if (!verdict.ok) return std::string("The image cannot be published.");

  const std::string resizedPng = "/tmp/resized.png";
  const Status resized = imaging::Resize(imgPath, resizedPng);
  if (!resized) return stageFailed("Resize failed", resized.error());

  const std::string grayscalePng = "/tmp/grayscale.png";
  // Reads the resized file, not the download, so it has to come after a successful Resize.
  const Status gray = imaging::Grayscale(resizedPng, grayscalePng);
  if (!gray) return stageFailed("Grayscale conversion failed", gray.error());

  const Status thumbUploaded = Upload(resizedPng, basename + "-thumb.png", event.Bucket);
  if (!thumbUploaded) return stageFailed("Upload failed", thumbUploaded.error());
  // When this upload fails the request fails too, but the thumbnail sent before it stays in place.
  const Status grayUploaded = Upload(grayscalePng, basename + "-gray.png", event.Bucket);
  if (!grayUploaded) return stageFailed("Upload failed", grayUploaded.error());

  return "Done: " + basename;
}

int main() {
  // Lines reach the log as they are written, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A peer that closes early must fail its request, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  Result<aws::Session> session = aws::connectAWS();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 2;
  }
  // Must be set before start, because the handler runs inside that call.
  aws::sess = std::move(*session);

  return lambda::start(lambda::bindHandler(HandleRequest));
}
