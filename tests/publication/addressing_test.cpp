#include "publication/addressing.h"

#include <gtest/gtest.h>

namespace publication {
namespace {

const aws::Endpoint kAws{"https", "s3.eu-central-1.amazonaws.com", "", false};
const aws::Endpoint kCustom{"http", "127.0.0.1:9000", "", true};

TEST(Addressing, DnsCompatibleBucketNames) {
  struct Case {
    const char* bucket;
    bool compatible;
  };
  const Case cases[] = {
      {"pictures", true},     {"my-bucket-1", true},   {"a.b.c", true},
      {"abc", true},          {"ab", false},           {"", false},
      {"Pictures", false},    {"my_bucket", false},    {"-bucket", false},
      {"bucket-", false},     {"a..b", false},         {"a.-b", false},
      {"a-.b", false},        {"192.168.1.1", false},  {"1.2.3", true},
      {"bucket name", false}, {"b\xc3\xa9tes", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDnsCompatibleBucket(c.bucket), c.compatible) << c.bucket;
  }
  EXPECT_TRUE(isDnsCompatibleBucket(std::string(63, 'a')));
  EXPECT_FALSE(isDnsCompatibleBucket(std::string(64, 'a')));
}

TEST(Addressing, VirtualHostedOnlyForAPlainBucketOnTheAwsEndpoint) {
  EXPECT_FALSE(usesPathStyle(kAws, "pictures"));
  EXPECT_TRUE(usesPathStyle(kAws, "my.pictures"));  // the wildcard certificate covers one label
  EXPECT_TRUE(usesPathStyle(kAws, "My_Pictures"));
  EXPECT_TRUE(usesPathStyle(kCustom, "pictures"));
}

TEST(Addressing, TargetsOfBothStyles) {
  const RequestTarget hosted = objectTarget(kAws, "pictures", "dog.jpg-thumb.png");
  EXPECT_EQ(hosted.hostPrefix, "pictures.");
  EXPECT_EQ(hosted.path, "/dog.jpg-thumb.png");
  EXPECT_EQ(hosted.hostPrefix + kAws.host, "pictures.s3.eu-central-1.amazonaws.com");

  const RequestTarget dotted = objectTarget(kAws, "my.pictures", "k");
  EXPECT_EQ(dotted.hostPrefix, "");
  EXPECT_EQ(dotted.path, "/my.pictures/k");

  const RequestTarget custom = objectTarget(kCustom, "pictures", "k");
  EXPECT_EQ(custom.hostPrefix, "");
  EXPECT_EQ(custom.path, "/pictures/k");
}

TEST(Addressing, KeysAreEncodedByteByByteKeepingSlashes) {
  struct Case {
    const char* key;
    const char* path;
  };
  const Case cases[] = {
      {"a.jpg?x=1&y=2-thumb.png", "/b/a.jpg%3Fx%3D1%26y%3D2-thumb.png"},
      {"100%-gray.png", "/b/100%25-gray.png"},
      {"my dog+cat.png", "/b/my%20dog%2Bcat.png"},
      {"caf\xc3\xa9.png", "/b/caf%C3%A9.png"},  // UTF-8 bytes, uppercase hex
      {"dir/sub/x.png", "/b/dir/sub/x.png"},
      {"a~b_c-d.e", "/b/a~b_c-d.e"},
      {"#frag;semi", "/b/%23frag%3Bsemi"},
      {"..-thumb.png", "/b/..-thumb.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(objectTarget(kCustom, "b", c.key).path, c.path) << c.key;
  }
}

}  // namespace
}  // namespace publication
