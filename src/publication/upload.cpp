#include "publication/upload.h"

#include "net/body_file.h"
#include "publication/upload_manager.h"

namespace publication {

Status uploadFile(const aws::Session& session, const std::string& src, const std::string& dest,
                  const std::string& bucket) {
  const net::BodyFile body(src);
  const UploadManager manager(session);
  return manager.upload(bucket, dest, body);
}

}  // namespace publication

Status Upload(const std::string& src, const std::string& dest, const std::string& bucket) {
  return publication::uploadFile(aws::sess, src, dest, bucket);
}
