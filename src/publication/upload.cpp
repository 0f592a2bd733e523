/*
 * Ties the file, the shared session and a short-lived manager together; `upload` reports a failed
 * open.
 */
#include "publication/upload.h"

#include "aws/session.h"
#include "net/body_file.h"
#include "publication/upload_manager.h"

Status Upload(const std::string& src, const std::string& dest, const std::string& bucket) {
  const net::BodyFile body(src);
  const publication::UploadManager manager(aws::sess);
  return manager.upload(bucket, dest, body);
}
