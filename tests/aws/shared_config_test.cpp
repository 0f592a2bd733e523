/*
 * Checks the reading of shared AWS configuration from text held in memory, so no files are needed.
 * The parser returns either the sections in file order or an error carrying a line number. Profile
 * lookup then picks one section and returns a pointer into that list, so the list must outlive the
 * pointer. Static keys are read from a single section.
 */
#include "aws/shared_config.h"

#include <gtest/gtest.h>

namespace {

TEST(Ini, ParsesSectionsKeysCommentsAndNestedBlocks) {
  const auto file = aws::parseIni(
      "# comment\n"
      "; another\n"
      "[default]\r\n"
      "aws_access_key_id = AKID\r\n"
      "  \n"
      "[profile dev]\n"
      "region=us-west-2\n"
      "s3 =\n"
      "  max_concurrent_requests = 10\n"
      "  addressing_style = path\n"
      "Ca_Bundle = /etc/ca.pem \n"
      "[ spaced ]\n"
      "empty =\n");
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->size(), 3u);
  EXPECT_EQ((*file)[0].name, "default");
  // Key lookup ignores case, and the value carries no carriage return although its line ended in
  // CRLF.
  EXPECT_EQ((*file)[0].find("AWS_ACCESS_KEY_ID"), "AKID");
  EXPECT_EQ((*file)[1].name, "profile dev");
  EXPECT_EQ((*file)[1].find("ca_bundle"), "/etc/ca.pem");
  EXPECT_EQ((*file)[1].find("s3"), "");
  // Indented lines belong to the nested s3 block and do not become keys of the profile. The s3 key
  // itself is present with an empty value, which differs from absent.
  EXPECT_FALSE((*file)[1].find("max_concurrent_requests"));
  EXPECT_EQ((*file)[2].name, "spaced");
  EXPECT_EQ((*file)[2].find("empty"), "");
}

TEST(Ini, RejectsMalformedLinesWithTheirNumber) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[default\nk=v\n", "line 1: unclosed section"},
      {"[]\n", "line 1: empty section name"},
      {"[default]\nnot a pair\n", "line 2: expected key = value"},
      {"k = v\n", "line 1: key outside a section"},
      {"[a]\n = v\n", "line 2: empty key"},
  };
  for (const auto& c : cases) {
    const auto file = aws::parseIni(c.text);
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(file.error().message, c.message);
  }
}

TEST(Ini, ProfileSectionNamesDifferBetweenTheFiles) {
  const auto file = aws::parseIni("[default]\n[dev]\n[profile dev]\n[profile default]\n");
  ASSERT_TRUE(file);
  using aws::SharedFile;
  // Comparing addresses tells apart [dev] and [profile dev], which both stand for the profile dev,
  // each in its own kind of file.
  EXPECT_EQ(aws::findProfile(*file, "dev", SharedFile::Credentials), &(*file)[1]);
  EXPECT_EQ(aws::findProfile(*file, "dev", SharedFile::Config), &(*file)[2]);
  EXPECT_EQ(aws::findProfile(*file, "default", SharedFile::Credentials), &(*file)[0]);
  // With both spellings present, the plain [default] wins in the config file too.
  EXPECT_EQ(aws::findProfile(*file, "default", SharedFile::Config), &(*file)[0]);
  EXPECT_EQ(aws::findProfile(*file, "prod", SharedFile::Config), nullptr);
}

TEST(Ini, StaticKeysNeedBothIdAndSecret) {
  const auto file = aws::parseIni(
      "[full]\naws_access_key_id=A\naws_secret_access_key=S\naws_session_token=T\n"
      "[noToken]\naws_access_key_id=A\naws_secret_access_key=S\n"
      "[idOnly]\naws_access_key_id=A\n"
      "[role]\nrole_arn=arn:aws:iam::1:role/x\nsource_profile=full\n");
  ASSERT_TRUE(file);
  const auto full = aws::staticKeys((*file)[0]);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->accessKeyId, "A");
  EXPECT_EQ(full->secretAccessKey, "S");
  EXPECT_EQ(full->sessionToken, "T");
  ASSERT_TRUE(aws::staticKeys((*file)[1]));
  EXPECT_EQ(aws::staticKeys((*file)[1])->sessionToken, "");
  EXPECT_FALSE(aws::staticKeys((*file)[2]));
  // The role section points to a source profile that has keys, but the lookup does not follow it.
  EXPECT_FALSE(aws::staticKeys((*file)[3]));
}

}  // namespace
