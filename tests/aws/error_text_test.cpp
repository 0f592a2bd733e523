#include "aws/error_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, SdkForms) {
  const Error rekognition = aws::serviceError("InvalidImageFormatException",
                                              "Request has invalid image format", 400, "r-1");
  EXPECT_EQ(rekognition.kind, "InvalidImageFormatException");
  EXPECT_EQ(rekognition.message,
            "InvalidImageFormatException: Request has invalid image format\n\tstatus code: 400, "
            "request id: r-1");
  const Error s3 = aws::serviceError("NoSuchBucket", "The specified bucket does not exist", 404,
                                     "TX1", std::string_view("HID="));
  EXPECT_EQ(s3.message,
            "NoSuchBucket: The specified bucket does not exist\n\tstatus code: 404, request id: "
            "TX1, host id: HID=");
  EXPECT_EQ(aws::serviceError("UnknownError", "", 500, "").message,
            "UnknownError: \n\tstatus code: 500, request id: ");
  const Error wrapped = aws::wrappedError("ReadRequestBody", "unable to initialize upload",
                                          Error{"x", "invalid argument"});
  EXPECT_EQ(wrapped.kind, "ReadRequestBody");
  EXPECT_EQ(wrapped.message,
            "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument");
}

TEST(ErrorText, InvalidParameter) {
  const Error image = aws::invalidParameter("DetectLabelsInput.Image.Bytes");
  EXPECT_EQ(image.kind, "InvalidParameter");
  EXPECT_EQ(image.message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "DetectLabelsInput.Image.Bytes.\n");
  EXPECT_EQ(aws::invalidParameter("PutObjectInput.Bucket").message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "PutObjectInput.Bucket.\n");
}

}  // namespace
