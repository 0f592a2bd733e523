#include "intake/download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "../net/fake_server.h"
#include "net/http_client.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using testing_fakes::FakeServer;
using testing_fakes::fileExists;
using testing_fakes::writeFile;

// Texts the origin serves (tests/fakes/origin.py).
const std::string kGzipPlain = [] {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "first member of the picture, ";
  // This tail is the second gzip member, so a decoder that stops after the first member loses it
  // and the comparison fails.
  return s + "second member";
}();
const std::string kBrBody("\x0b\x02\x80hello br\x03", 12);

// What a body observer was shown: each begin's length, and the bytes given since the last begin.
struct RecordingObserver final : net::BodyObserver {
  void begin(std::optional<std::uint64_t> length) override {
    begins.push_back(length);
    bytes.clear();
  }
  void take(std::span<const std::byte> piece) override {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
  std::vector<std::optional<std::uint64_t>> begins;
  std::string bytes;
};

using Lengths = std::vector<std::optional<std::uint64_t>>;

class DownloadTest : public ::testing::Test {
 protected:
  // The server is started once per suite, because the tests need its address but not a fresh
  // request list.
  static void SetUpTestSuite() { origin_ = std::make_unique<FakeServer>("origin.py"); }
  static void TearDownTestSuite() { origin_.reset(); }
  // Default settings are restored here even when a test stops at a failed assertion, so a short
  // timeout or a special CA bundle does not reach the next test.
  void TearDown() override { net::HttpClient::process().configure({}); }

  static std::string url(std::string_view path) { return origin_->url(path); }
  // Fetches the list anew at each call. Asking for it adds no entry, which the tests that compare
  // exact counts depend on.
  static nlohmann::json requests() { return origin_->stats()["requests"]; }
  static std::string hostPort() { return origin_->address(); }

  TempDir scratch_;
  // Built from scratch_, so it has to be declared after it: members are initialized in declaration
  // order.
  std::string dest_ = scratch_.path("pic.jpg");
  static inline std::unique_ptr<FakeServer> origin_;
};

// The observer sees what is stored, once, and the length ahead only where the head gives the
// stored length: a decoded body's is unknown until its end.
TEST_F(DownloadTest, StoresASuccessfulBodyDecodedAsTheObserverSeesIt) {
  struct Case {
    const char* path;
    std::string stored;
    std::optional<std::uint64_t> announced;
  } cases[] = {
      {"/body/dog", "dog", 3},
      {"/status/203", "status 203", 10},    // any 2xx is a success
      {"/chain/9", "end of chain", 12},     // nine redirects are followed
      {"/wordy-redirect", "after", 5},      // a long redirect body is not read to its end
      {"/gzip", kGzipPlain, std::nullopt},  // "GZIP", two members, decoded
      {"/br", kBrBody, 12},                 // other codings stored as received
      {"/empty", "", 0},
      {"/odd-head", "ok", std::nullopt},  // chunked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingObserver observer;
    Status s = DownloadImage(url(c.path), dest_, observer);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(readFile(dest_), c.stored);
    EXPECT_EQ(observer.begins, Lengths{c.announced});
    EXPECT_EQ(observer.bytes, c.stored);
  }
}

TEST_F(DownloadTest, AFinalStatusOutside2xxFailsAndStoresNothing) {
  struct Case {
    std::string url;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {url("/missing"), "Get \"" + url("/missing") + "\": 404 Not Found", ErrorKind::Refused},
      // A redirect status without Location is final, and no success.
      {url("/no-location"), "Get \"" + url("/no-location") + "\": 302 Found", ErrorKind::Refused},
      {url("/status/500"), "Get \"" + url("/status/500") + "\": 500 Internal Server Error",
       ErrorKind::Transient},
      {url("/status/300"), "Get \"" + url("/status/300") + "\": 300 Multiple Choices",
       ErrorKind::Refused},
      // A 101 nobody asked for is an interim head with a body after it, never the picture.
      {url("/status/101"),
       "Get \"" + url("/status/101") + "\": response body without a final status line",
       ErrorKind::Transient},
      {url("/status/599"), "Get \"" + url("/status/599") + "\": 599", ErrorKind::Transient},
      // The URL named is the one that answered, after the redirects, password masked.
      {url("/redirect?to=/status/503"),
       "Get \"" + url("/status/503") + "\": 503 Service Unavailable", ErrorKind::Transient},
      {"http://user:secret@" + hostPort() + "/status/429",
       "Get \"http://user:***@" + hostPort() + "/status/429\": 429 Too Many Requests",
       ErrorKind::Throttled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    writeFile(dest_, "earlier picture");
    RecordingObserver observer;
    Status s = DownloadImage(c.url, dest_, observer);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, net::kRequestError);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(readFile(dest_), "earlier picture");  // no copy was begun
    EXPECT_TRUE(observer.begins.empty());
  }
}

TEST_F(DownloadTest, OffersGzipAndSendsNoHeaderOfItsOwnBeyondTheClients) {
  ASSERT_TRUE(DownloadImage(url("/body/plain"), dest_));
  // The server lists requests in order of arrival, so the last entry belongs to the download just
  // made.
  nlohmann::json headers = requests().back()["headers"];
  EXPECT_EQ(headers["accept-encoding"], "gzip");
  EXPECT_EQ(headers["user-agent"], "image-pipeline/" PIPELINE_VERSION);
  // Absence is tested with contains(), since operator[] on a non-const json object would insert
  // the missing key as null.
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_FALSE(headers.contains("referer"));
  EXPECT_FALSE(headers.contains("cookie"));
}

TEST_F(DownloadTest, FileIsCreatedWithPermissionsFromTheUmask) {
  // The umask belongs to the whole process. It is put back right after the download, before an
  // assertion can return early and leave it changed.
  mode_t old = ::umask(022);
  Status s = DownloadImage(url("/body/x"), dest_);
  ::umask(old);
  ASSERT_TRUE(s);
  struct stat st {};
  ASSERT_EQ(::stat(dest_.c_str(), &st), 0);
  // A file created with mode 0666 under umask 022 ends up as 0666 & ~022 = 0644; masking with 0777
  // drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Writing over the old file without truncating it would leave the tail of the longer body behind
// "short".
TEST_F(DownloadTest, ASecondShorterBodyReplacesTheFirstEntirely) {
  ASSERT_TRUE(DownloadImage(url("/body/a%20rather%20long%20first%20picture"), dest_));
  ASSERT_TRUE(DownloadImage(url("/body/short"), dest_));
  EXPECT_EQ(readFile(dest_), "short");
}

TEST_F(DownloadTest, TheTenthRedirectStopsTheRequestAndStoresNothing) {
  struct Case {
    const char* path;
    const char* lastLocation;  // named in the error as the server sent it
    const char* earlier;       // the file already at the destination, if any
  } cases[] = {
      {"/chain/10", "0", nullptr},
      {"/loop", "/loop", "earlier picture"},  // a loop ends at the same limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(dest_);
    if (c.earlier) writeFile(dest_, c.earlier);
    std::size_t before = requests().size();
    Status s = DownloadImage(url(c.path), dest_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, net::kRequestError);
    EXPECT_EQ(s.error().message,
              "Get \"" + std::string(c.lastLocation) + "\": stopped after 10 redirects");
    // A failed request leaves the destination as it found it.
    if (c.earlier) {
      EXPECT_EQ(readFile(dest_), c.earlier);
    } else {
      EXPECT_FALSE(fileExists(dest_));
    }
    EXPECT_EQ(requests().size() - before, 10u);
  }
}

TEST_F(DownloadTest, RedirectsCarryARefererWithoutUserInformationOrFragment) {
  std::string start = "http://user:pa%20ss@" + hostPort() + "/redirect?to=/auth#part";
  Status s = DownloadImage(start, dest_);
  // The credentials went with the first request only, so the redirect target refused.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Get \"" + url("/auth") + "\": 401 Unauthorized");
  nlohmann::json all = requests();
  // The origin also holds requests of earlier tests, so the two hops of this download are counted
  // from the end of the list.
  nlohmann::json first = all[all.size() - 2]["headers"];
  nlohmann::json second = all.back()["headers"];
  // This is the base64 of "user:pa ss": the %20 in the URL is decoded before the credentials are
  // encoded.
  EXPECT_EQ(first["authorization"], "Basic dXNlcjpwYSBzcw==");
  EXPECT_FALSE(first.contains("referer"));
  EXPECT_FALSE(second.contains("authorization"));
  // The user information and "#part" are gone, but the query stays.
  EXPECT_EQ(second["referer"], "http://" + hostPort() + "/redirect?to=/auth");
  EXPECT_EQ(all.back()["path"], "/auth");
}

TEST_F(DownloadTest, BasicAuthorizationFromTheUrl) {
  // The origin accepts the password only in its decoded form, so success here depends on the
  // percent-decoding too.
  ASSERT_TRUE(DownloadImage("http://user:pa%20ss@" + hostPort() + "/auth", dest_));
  EXPECT_EQ(readFile(dest_), "welcome");
  Status wrong = DownloadImage("http://user:wrong@" + hostPort() + "/auth", dest_);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "Get \"http://user:***@" + hostPort() + "/auth\": 401 Unauthorized");
}

TEST_F(DownloadTest, RequestFailuresNameTheUrlWithItsPasswordMasked) {
  std::string closed = "127.0.0.1:" + std::to_string(testing_fakes::closedPort());
  struct Case {
    std::string url;
    std::string prefix;  // of the message; the cause after it is libcurl's wording
    ErrorKind kind = ErrorKind::BadInput;
    std::optional<int> curlCode = {};
  } cases[] = {
      {"host/pic.jpg", "Get \"host/pic.jpg\": unsupported protocol scheme"},
      {"", "Get \"\": unsupported protocol scheme"},
      {"///", "Get \"///\": unsupported protocol scheme"},
      // libcurl alone would take "pic.jpg" for the host and look it up.
      {"http:///pic.jpg", "Get \"http:///pic.jpg\": no Host in request URL"},
      {"http:pic.jpg", "Get \"http:pic.jpg\": no Host in request URL"},
      {"ftp://" + closed + "/pic.jpg",
       "Get \"ftp://" + closed + "/pic.jpg\": unsupported protocol scheme"},
      // The transport failure's kind and libcurl's code come with it.
      {"http://user:secret@" + closed + "/pic.jpg",
       "Get \"http://user:***@" + closed + "/pic.jpg\": ", ErrorKind::Transient,
       CURLE_COULDNT_CONNECT},
      {url("/redirect?to=ftp://" + closed + "/x"),
       "Get \"ftp://" + closed + "/x\": unsupported protocol scheme"},
      {url("/redirect?to=http://%5B::1/x"),
       "Get \"" + url("/redirect?to=http://%5B::1/x") +
           "\": failed to parse Location header \"http://[::1/x\": "},
      // A Location is held to the same rules, as written: not read as the host "x.jpg".
      {url("/redirect?to=http:///x.jpg"), "Get \"http:///x.jpg\": no Host in request URL"},
      {url("/redirect?to=///x.jpg"), "Get \"http:///x.jpg\": no Host in request URL"},
      {url("/redirect?to=http:x.jpg"), "Get \"http:x.jpg\": no Host in request URL"},
      {url("/redirect?to=/a%01b"), "Get \"/a\\x01b\": invalid control character in URL"},
      // Control characters are refused before any request, and shown escaped.
      {"http://" + closed + std::string("/a\0b.jpg\n\t\x7f", 11),
       "Get \"http://" + closed + "/a\\x00b.jpg\\n\\t\\x7f\": invalid control character in URL"},
      {"http://user:secret@" + closed + "/\r",
       "Get \"http://user:***@" + closed + "/\\r\": invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    writeFile(dest_, "earlier");
    Status s = DownloadImage(c.url, dest_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, net::kRequestError);
    EXPECT_EQ(s.error().message.substr(0, c.prefix.size()), c.prefix) << s.error().message;
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(s.error().curlCode, c.curlCode);
    EXPECT_EQ(s.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(readFile(dest_), "earlier");
  }
}

TEST_F(DownloadTest, UnsupportedSchemeIsRefusedBeforeAnythingIsSent) {
  std::size_t before = requests().size();
  // Without the check libcurl would guess http:// and fetch from the origin.
  ASSERT_FALSE(DownloadImage(hostPort() + "/body/x", dest_));
  // The origin is running and knows this path, so a guessed scheme would show up here as one more
  // request.
  EXPECT_EQ(requests().size(), before);
  EXPECT_FALSE(fileExists(dest_));
}

TEST_F(DownloadTest, FailuresWhileCopyingRemoveThePartialFile) {
  struct Case {
    const char* path;
    std::string type;
    ErrorKind kind;
    std::optional<int> curlCode;
  } cases[] = {
      {"/short-body", std::string(net::kTransportError), ErrorKind::Transient, CURLE_PARTIAL_FILE},
      {"/reset", std::string(net::kTransportError), ErrorKind::Transient, CURLE_RECV_ERROR},
      {"/corrupt-gzip", "GzipError", ErrorKind::Refused, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(DownloadImage(url("/body/earlier%20picture%20that%20must%20go"), dest_));
    Status s = DownloadImage(url(c.path), dest_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, c.type) << s.error().message;
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(s.error().curlCode, c.curlCode);
    EXPECT_FALSE(fileExists(dest_));
  }
}

TEST_F(DownloadTest, FileSystemFailuresAreTheStagesError) {
  // A directory as the destination: the GET is made, creating the file fails.
  std::size_t before = requests().size();
  Status dir = DownloadImage(url("/body/x"), scratch_.dir());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().type, intake::kFileError);
  EXPECT_EQ(dir.error().kind, ErrorKind::LocalIo);
  EXPECT_EQ(dir.error().message, "open " + scratch_.dir() + ": Is a directory");
  EXPECT_EQ(requests().size(), before + 1);

  // A write that fails (here past the size a process may write) fails the stage, and the copy
  // is gone with it.
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{4, limit.rlim_max};
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status big = DownloadImage(url("/body/more%20than%20four%20bytes"), dest_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().type, intake::kFileError);
  EXPECT_EQ(big.error().kind, ErrorKind::LocalIo);
  EXPECT_EQ(big.error().message, "write " + dest_ + ": File too large");
  EXPECT_FALSE(fileExists(dest_));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.dir()));
}

// What stands at the destination and is not a file the function wrote stays as it is, and the
// stage fails before anything is written.
TEST_F(DownloadTest, LeavesWhatItDidNotWriteAndWritesThroughNothing) {
  const std::string target = scratch_.path("target");
  const std::string fifo = scratch_.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"foreign file", [&] { writeFile(dest_, "someone else's"); },
       dest_ + " exists and was not written by this function"},
      {"symbolic link", [&] { std::filesystem::create_symlink(target, dest_); },
       "open " + dest_ + ": is a symbolic link"},
      {"dangling link", [&] { std::filesystem::create_symlink(scratch_.path("nothing"), dest_); },
       "open " + dest_ + ": is a symbolic link"},
      {"hard link", [&] { std::filesystem::create_hard_link(target, dest_); },
       "open " + dest_ + ": has more than one link"},
      {"hard link to a download",
       [&] {
         ASSERT_TRUE(DownloadImage(url("/body/earlier"), dest_));
         std::filesystem::create_hard_link(dest_, scratch_.path("second-name"));
       },
       "open " + dest_ + ": has more than one link"},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(dest_.c_str(), 0600), 0); },
       "open " + dest_ + ": is a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, "the target");
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(dest_.c_str(), &before), 0);
    Status s = DownloadImage(url("/body/picture"), dest_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, intake::kFileError);
    EXPECT_EQ(s.error().message, c.message);
    struct stat after {};
    ASSERT_EQ(::lstat(dest_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(readFile(target), "the target");
    EXPECT_FALSE(fileExists(scratch_.path("nothing")));
    ::unlink(dest_.c_str());
    ::unlink(scratch_.path("second-name").c_str());
  }
  // A device is never opened.
  Status device = DownloadImage(url("/body/picture"), "/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "open /dev/null: is a device");
  // The name is free again: the next download goes through.
  ASSERT_TRUE(DownloadImage(url("/body/picture"), dest_));
  EXPECT_EQ(readFile(dest_), "picture");
}

TEST_F(DownloadTest, ReplacesAFileAnEarlierProcessOfTheFunctionMarked) {
  writeFile(dest_, "an earlier process's picture");
  ASSERT_EQ(::setxattr(dest_.c_str(), "user.image-pipeline", "", 0, 0), 0);
  ASSERT_TRUE(DownloadImage(url("/body/picture"), dest_));
  EXPECT_EQ(readFile(dest_), "picture");
  // What it writes carries the mark for the next process.
  EXPECT_EQ(::getxattr(dest_.c_str(), "user.image-pipeline", nullptr, 0), 0);
}

TEST_F(DownloadTest, NeverConnectsToTheRuntimeInterfacesPort) {
  FakeServer interface("origin.py");
  const auto guarded = static_cast<std::uint16_t>(interface.port());
  const std::string why = ": it is the runtime interface's port on this host";
  // Asked for at once, or reached through a redirect.
  for (const std::string& start :
       {interface.url("/body/x"), url("/redirect?to=" + interface.url("/body/x"))}) {
    SCOPED_TRACE(start);
    Status s = intake::downloadFile(start, dest_, guarded);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().type, net::kRequestError);
    EXPECT_NE(s.error().message.find(why), std::string::npos) << s.error().message;
  }
  // The stage's entry point keeps away from the port start-up found.
  intake::processInterfacePort = guarded;
  Status s = DownloadImage(interface.url("/body/x"), dest_);
  intake::processInterfacePort.reset();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find(why), std::string::npos) << s.error().message;
  EXPECT_EQ(interface.stats()["requests"].size(), 0u);
  EXPECT_FALSE(fileExists(dest_));
  // Another port is not kept away from.
  ASSERT_TRUE(intake::downloadFile(interface.url("/body/x"), dest_,
                                   static_cast<std::uint16_t>(origin_->port())));
  EXPECT_EQ(readFile(dest_), "x");
}

TEST_F(DownloadTest, TwoDownloadsFromOneServerShareOneConnection) {
  // A server of its own starts with empty counters, so the totals below belong to these two
  // downloads alone.
  FakeServer fresh("origin.py");
  ASSERT_TRUE(DownloadImage(fresh.url("/body/first"), dest_));
  ASSERT_TRUE(DownloadImage(fresh.url("/gzip"), scratch_.path("second")));
  nlohmann::json stats = fresh.stats();
  EXPECT_EQ(stats["requests"].size(), 2u);
  // A connection can be used again only after the first response has been read to its end, and
  // only if both downloads go through the same client.
  EXPECT_EQ(stats["connections"], 1);
}

TEST_F(DownloadTest, ConnectBoundHoldsAgainstAServerThatNeverAnswers) {
  testing_fakes::SilentListener unanswered(/*fillBacklog=*/true);
  net::Settings settings;
  settings.connectTimeout = std::chrono::milliseconds(250);
  net::HttpClient::process().configure(settings);
  std::string target = "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/pic.jpg";
  Status s = DownloadImage(target, dest_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "Get \"" + target + "\": name lookup and connect timed out after 250 ms");
  EXPECT_FALSE(fileExists(dest_));
}

// Adds a TLS server beside the plain origin of the base class, so that redirects can cross from
// https to http. Both suite hooks call the base versions, because static functions are not chained
// by themselves.
class HttpsDownloadTest : public DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    // The certificate comes first, since the server is started with the paths of its files; the
    // teardown goes in reverse order.
    cert_ = std::make_unique<testing_fakes::SelfSignedCertificate>();
    secure_ = std::make_unique<FakeServer>(
        "origin.py", std::vector<std::string>{"--tls", cert_->certFile(), cert_->keyFile()});
  }
  static void TearDownTestSuite() {
    secure_.reset();
    cert_.reset();
    DownloadTest::TearDownTestSuite();
  }
  // Done before each test and not once per suite, because the base TearDown resets the client
  // after each test.
  void SetUp() override {
    net::Settings settings;
    // A self-signed certificate is its own issuer, so verification succeeds only when that same
    // file is given as the CA bundle.
    settings.caBundle = cert_->certFile();
    net::HttpClient::process().configure(settings);
  }
  static inline std::unique_ptr<testing_fakes::SelfSignedCertificate> cert_;
  static inline std::unique_ptr<FakeServer> secure_;
};

TEST_F(HttpsDownloadTest, NoRefererFromHttpsToHttp) {
  ASSERT_TRUE(DownloadImage(secure_->url("/redirect?to=" + url("/body/plain"), "https"), dest_));
  EXPECT_EQ(readFile(dest_), "plain");
  EXPECT_FALSE(requests().back()["headers"].contains("referer"));

  // From https to https the Referer goes along.
  ASSERT_TRUE(DownloadImage(secure_->url("/redirect?to=/gzip", "https"), dest_));
  EXPECT_EQ(readFile(dest_), kGzipPlain);
  nlohmann::json secureRequests = secure_->stats()["requests"];
  EXPECT_EQ(secureRequests.back()["headers"]["referer"],
            secure_->url("/redirect?to=/gzip", "https"));
}

}  // namespace
