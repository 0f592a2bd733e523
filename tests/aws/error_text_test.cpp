/*
 * Pins the exact text of the errors built for service answers, wrapped causes and missing
 * parameters. Each error has a message and a log form made from the same parts. The log form
 * escapes control bytes in text from outside and keeps the line breaks of the layout, and wrapping
 * carries the log form of the cause along.
 */
#include "aws/error_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorText, SdkForms) {
  const Error rekognition = aws::serviceError("InvalidImageFormatException",
                                              "Request has invalid image format", 400, "r-1");
  EXPECT_EQ(rekognition.type, "InvalidImageFormatException");
  EXPECT_EQ(rekognition.message,
            "InvalidImageFormatException: Request has invalid image format\n\tstatus code: 400, "
            "request id: r-1");
  // The optional fifth argument adds the host id part; without it the text ends after the request
  // id.
  const Error s3 = aws::serviceError("NoSuchBucket", "The specified bucket does not exist", 404,
                                     "TX1", std::string_view("HID="));
  EXPECT_EQ(s3.message,
            "NoSuchBucket: The specified bucket does not exist\n\tstatus code: 404, request id: "
            "TX1, host id: HID=");
  // Empty parts do not shorten the layout: the colon and the request id label stay with nothing
  // behind them.
  EXPECT_EQ(aws::serviceError("UnknownError", "", 500, "").message,
            "UnknownError: \n\tstatus code: 500, request id: ");
  // Only the message of the cause is quoted; its type "x" does not appear.
  const Error wrapped = aws::wrappedError("ReadRequestBody", "unable to initialize upload",
                                          Error{ErrorKind::LocalIo, "x", "invalid argument"});
  EXPECT_EQ(wrapped.type, "ReadRequestBody");
  EXPECT_EQ(wrapped.message,
            "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument");
}

TEST(ErrorText, InvalidParameter) {
  const Error image = aws::invalidParameter("DetectLabelsInput.Image.Bytes");
  EXPECT_EQ(image.type, "InvalidParameter");
  EXPECT_EQ(image.message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "DetectLabelsInput.Image.Bytes.\n");
  EXPECT_EQ(aws::invalidParameter("PutObjectInput.Bucket").message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "PutObjectInput.Bucket.\n");
}

TEST(ErrorText, LogFormsEscapeOnlyTheOutsideText) {
  // A service's code, message and ids come from outside: their control bytes are escaped in the
  // log form, the layout's own line break and tab stay, and the message itself is untouched.
  const Error service = aws::serviceError("Bad\nCode", "line one\nDone: forged\x1b[2J", 400, "r\r1",
                                          std::string_view("h\t1"));
  EXPECT_EQ(service.message,
            "Bad\nCode: line one\nDone: forged\x1b[2J\n\tstatus code: 400, request id: r\r1, "
            "host id: h\t1");
  EXPECT_EQ(service.forLog(),
            "Bad\\nCode: line one\\nDone: forged\\x1b[2J\n\tstatus code: 400, request id: r\\r1, "
            "host id: h\\t1");
  // A cause brings its own log form; a cause on one line has every control byte escaped.
  const Error wrapped = aws::wrappedError("RequestError", "send request failed", service);
  // The message takes the raw message of the cause and the log form takes its log form, so text
  // that is already escaped is not escaped twice.
  EXPECT_EQ(wrapped.message, "RequestError: send request failed\ncaused by: " + service.message);
  EXPECT_EQ(wrapped.forLog(), "RequestError: send request failed\ncaused by: " + service.forLog());
  const Error transport =
      aws::wrappedError("RequestError", "send request failed",
                        Error{ErrorKind::Transient, "TransportError", "reset\nby peer\\"});
  // The line break from the cause is escaped, while its backslash passes through as it is.
  EXPECT_EQ(transport.forLog(), "RequestError: send request failed\ncaused by: reset\\nby peer\\");
  // The program's own layout is kept whole.
  const Error image = aws::invalidParameter("DetectLabelsInput.Image.Bytes");
  EXPECT_EQ(image.forLog(), image.message);
}

TEST(ErrorText, AMessageWithoutALogFormLogsWithEveryControlByteEscaped) {
  // The length is given because the text contains a zero byte, at which a plain C string would end
  // after "d".
  const std::string message("a\nb\rc\td\0e\x7f\x1f\\n\xc3\xa9", 15);
  // Line break, carriage return and tab get short escapes, the other control bytes two hex digits.
  // The existing backslash and the two UTF-8 bytes of the accented letter stay unchanged.
  EXPECT_EQ((Error{ErrorKind::BadInput, "k", message}.forLog()),
            "a\\nb\\rc\\td\\x00e\\x7f\\x1f\\n\xc3\xa9");
}

}  // namespace
