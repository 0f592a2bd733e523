// upload_tool SRC KEY BUCKET: stores SRC as KEY in BUCKET the way the handler does (a session
// from the environment, one upload of the file). Prints the error's kind and message and exits 1 on
// failure, exits 2 when the session cannot be made.
#include <cstdio>

#include "aws/session.h"
#include "publication/upload.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SRC KEY BUCKET\n", argv[0]);
    return 64;
  }
  auto session = aws::connectAWS(processEnvironment());
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 2;
  }
  const Status uploaded = publication::uploadFile(*session, argv[1], argv[2], argv[3]);
  if (!uploaded) {
    std::printf("kind: %s\n%s", uploaded.error().type.c_str(), uploaded.error().message.c_str());
    return 1;
  }
  return 0;
}
