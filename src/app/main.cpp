#include <malloc.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "app/base_name.h"
#include "app/invocation_metrics.h"
#include "app/my_event.h"
#include "app/picture_work.h"
#include "app/scratch_files.h"
#include "aws/detect_labels_body.h"
#include "aws/session.h"
#include "base/error.h"
#include "base/log.h"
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

using Clock = std::chrono::steady_clock;

// What the invocation being served did, for its metric entry.
InvocationRecord invocation;

// Logs "prefix: message" on one line (the message's outside text escaped, see Error::forLog),
// naming the stage for a query, and gives the error back for the handler to return.
std::unexpected<Error> stageFailed(std::string_view stage, const char* prefix, Error error) {
  invocation.failedStage = stage;
  logging::error(std::string(prefix) + ": " + error.forLog(),
                 {.stage = stage, .errorType = error.type});
  return std::unexpected(std::move(error));
}

// What this process wrote in /tmp, removed before the next download.
ScratchFiles scratchFiles;

// The picture work's canvas and buffers, made at the first picture and kept for the process.
imaging::ThumbnailMaker& thumbnailMaker() {
  static imaging::ThumbnailMaker maker;
  return maker;
}

// Serves each invocation through `handler`, then writes its metric entry (after the handler's
// lines, before the runtime client's error document).
lambda::Handler withMetrics(lambda::Handler handler, MetricSettings settings) {
  return [handler = std::move(handler), settings = std::move(settings)](
             const lambda::Context& context, std::string_view payload) -> Result<std::string> {
    invocation = InvocationRecord{};
    Result<std::string> answer = handler(context, payload);
    // The handler names the stage of each failure of its own; any other is the event's.
    if (invocation.outcome == InvocationRecord::Outcome::Failed && invocation.failedStage.empty()) {
      invocation.failedStage = "Event";
    }
    logging::writeObject(
        metricEntry(invocation, settings, context.requestId, std::chrono::system_clock::now()));
    return answer;
  };
}

}  // namespace

Result<std::string> HandleRequest(const lambda::Context&, const MyEvent& event) {
  logging::info("Got a new request: " + describeForLog(event));
  const std::string basename = baseName(event.Image);
  const std::string imgPath = "/tmp/" + basename;

  scratchFiles.removeAllBut(imgPath);
  scratchFiles.remember(imgPath);
  // The label request's body is made as the picture arrives, so that the request can go as soon
  // as the picture is in.
  aws::rekognition::DetectLabelsBodyMaker labelBody(kServiceMaxBytes);
  Clock::time_point started = Clock::now();
  const Status downloaded = DownloadImage(event.Image, imgPath, labelBody);
  invocation.downloadMs = millisecondsSince(started);
  if (!downloaded) {
    return stageFailed("DownloadImage", "Could not download image", downloaded.error());
  }
  std::error_code sizeUnknown;
  const std::uintmax_t pictureBytes = std::filesystem::file_size(imgPath, sizeUnknown);
  if (!sizeUnknown) invocation.pictureBytes = pictureBytes;

  // The thumbnail and its gray copy are made while the label call is in flight, from the
  // decoding that also makes the screening copy when the picture needs one; their files are
  // written below, when the stages write them. Leaving this scope calls off what is still
  // running and waits for it, so a refused picture gets no file.
  const std::string resizedPng = "/tmp/resized.png";
  PictureWork pictureWork(thumbnailMaker(), imgPath, resizedPng);

  started = Clock::now();
  Verdict verdict = IsImageAcceptable(
      imgPath, [&pictureWork] { return pictureWork.screeningCopy(); }, labelBody);
  invocation.labelMs = millisecondsSince(started);
  invocation.passedOnUnscreened = !verdict.screened;
  logging::info(formatLabels(verdict.labels));
  if (!verdict.ok) {
    invocation.outcome = InvocationRecord::Outcome::Refused;
    return std::string("The image cannot be published.");
  }
  // A thumbnail that shows another picture than the one screened is screened too.
  if (const auto thumbnail = pictureWork.departingThumbnail()) {
    verdict = IsThumbnailAcceptable(std::move(verdict), *thumbnail);
    invocation.labelMs = millisecondsSince(started);
    invocation.thumbnailScreened = verdict.thumbnailScreened;
    if (verdict.thumbnailLabels) {
      logging::info("Screened the thumbnail too: " + formatLabels(*verdict.thumbnailLabels));
    }
    if (!verdict.ok) {
      invocation.outcome = InvocationRecord::Outcome::Refused;
      return std::string("The image cannot be published.");
    }
  }

  // What the picture work adds to the label call's time: the wait for it and the two files.
  started = Clock::now();
  scratchFiles.remember(resizedPng);
  const Status resized = pictureWork.writeThumbnail();
  invocation.pictureMs = millisecondsSince(started);
  if (!resized) return stageFailed("Resize", "Resize failed", resized.error());

  const std::string grayscalePng = "/tmp/grayscale.png";
  scratchFiles.remember(grayscalePng);
  const Status gray = pictureWork.writeGray(grayscalePng);
  invocation.pictureMs = millisecondsSince(started);
  if (!gray) return stageFailed("Grayscale", "Grayscale conversion failed", gray.error());

  started = Clock::now();
  const Status thumbUploaded =
      Upload(resizedPng, basename + "-thumb.png", event.Bucket, pictureWork.thumbnailBody());
  invocation.uploadMs = millisecondsSince(started);
  if (!thumbUploaded) return stageFailed("Upload", "Upload failed", thumbUploaded.error());
  const Status grayUploaded =
      Upload(grayscalePng, basename + "-gray.png", event.Bucket, pictureWork.grayBody());
  invocation.uploadMs = millisecondsSince(started);
  if (!grayUploaded) return stageFailed("Upload", "Upload failed", grayUploaded.error());

  invocation.outcome = InvocationRecord::Outcome::Published;
  return "Done: " + basename;
}

int main() {
  // One malloc arena: the picture worker's thread would otherwise get an arena of its own, which
  // keeps its high-water mark on top of the main thread's for the life of the process. The two
  // threads rarely allocate at the same time (the main one mostly waits on the label call).
  mallopt(M_ARENA_MAX, 1);
  // A peer that closes early must fail its request, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The one reader of the process environment, handed to each part that needs a variable.
  const Environment environment = processEnvironment();
  logging::configure(environment);
  // Half the function's memory, the one budget of the process's JPEG decodings.
  imaging::jpeg::configureMemoryLimit(environment);

  Result<aws::Session> session = aws::connectAWS(environment);
  if (!session) {
    logging::write(logging::Source::StartUp, logging::Level::Fatal, session.error().message);
    return 2;
  }
  aws::sess = std::move(*session);
  intake::processInterfacePort = net::runtimeInterfacePort(environment);
  // What an earlier process of the function left of downloads it never completed.
  written_marks::tidy("/tmp");

  lambda::Handler handler = lambda::bindHandler(HandleRequest);
  MetricSettings metrics = metricSettingsFrom(environment);
  if (!metrics.metricNamespace.empty())
    handler = withMetrics(std::move(handler), std::move(metrics));
  return lambda::start(handler, environment);
}
