/*
 * Drives the process-wide HTTP client against local servers and checks both ends of an exchange:
 * the result the client returns and the request the server lists in its statistics. One origin
 * process serves a whole suite, so tests that count requests compare with an earlier count or
 * start a server of their own. Closed ports and silent listeners stand in for peers that fail.
 * Tests that change the client's settings rely on TearDown() to undo them, and a second fixture
 * repeats the setup over TLS.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <memory>

#include "fake_server.h"

namespace {

using testing_fakes::FakeServer;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { origin_ = std::make_unique<FakeServer>("origin.py"); }
  static void TearDownTestSuite() { origin_.reset(); }
  // The client outlives each test, so a 300 ms limit or a certificate bundle set by one would
  // otherwise still apply in the next.
  void TearDown() override { client().configure({}); }

  static net::HttpClient& client() { return net::HttpClient::process(); }
  static std::string url(std::string_view path) { return origin_->url(path); }

  static net::Request get(std::string url) {
    net::Request r;
    r.url = std::move(url);
    return r;
  }

  // The headers of the last request the origin received.
  static nlohmann::json lastHeaders() { return origin_->stats()["requests"].back()["headers"]; }

  // Static because GoogleTest builds a new fixture object for each test, while the server has to
  // last for the suite.
  static inline std::unique_ptr<FakeServer> origin_;
};

TEST_F(HttpClientTest, GivesStatusHeadersAndBodyAndSendsOnlyItsDefaults) {
  net::Request request = get(url("/body/hello"));
  request.headers.push_back({"X-Trace", "abc"});
  Result<net::Response> r = client().perform(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->header("content-length"), "5");

  nlohmann::json headers = lastHeaders();
  // The two literals are joined at compile time, so PIPELINE_VERSION must itself be a string
  // literal. The statistics list field names in lower case: "X-Trace" is looked up as "x-trace".
  EXPECT_EQ(headers["user-agent"], "image-pipeline/" PIPELINE_VERSION);
  EXPECT_EQ(headers["x-trace"], "abc");
  EXPECT_FALSE(
      headers.contains("accept-encoding"));  // the client decodes nothing, so offers nothing
  EXPECT_FALSE(headers.contains("accept"));
  EXPECT_FALSE(headers.contains("cookie"));
}

TEST_F(HttpClientTest, CallersUserAgentReplacesTheDefault) {
  net::Request request = get(url("/body/x"));
  request.headers.push_back({"User-Agent", "aws-client/1"});
  ASSERT_TRUE(client().perform(request));
  EXPECT_EQ(lastHeaders()["user-agent"], "aws-client/1");
}

TEST_F(HttpClientTest, DeliversBodiesRawAndDoesNotFollowRedirects) {
  Result<net::Response> gz = client().perform(get(url("/gzip")));
  ASSERT_TRUE(gz) << gz.error().message;
  EXPECT_EQ(gz->header("Content-Encoding"), "GZIP");
  ASSERT_GE(gz->body.size(), 2u);
  // The cast matters where char is signed: the byte 0x8b would compare as -117 instead of 139.
  EXPECT_EQ(static_cast<unsigned char>(gz->body[0]), 0x1f);  // still the gzip magic
  EXPECT_EQ(static_cast<unsigned char>(gz->body[1]), 0x8b);

  // The path redirects to itself, so a client that followed it would never reach a final answer.
  Result<net::Response> redirect = client().perform(get(url("/loop")));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->header("Location"), "/loop");
}

TEST_F(HttpClientTest, SendsABodyWithoutAddedHeadersAndSkipsInterimHeads) {
  net::Request request = get(url("/echo"));
  request.method = "POST";
  std::string payload(3 * 1024 * 1024, 'p');  // large enough for libcurl to want Expect
  request.body = payload;
  request.headers.push_back({"Expect", "100-continue"});
  std::vector<long> heads;
  // Each head passed to the callback is noted, so an interim one would show up as an extra entry
  // before the 200.
  request.onHead = [&](const net::ResponseHead& head) -> Status {
    heads.push_back(head.status);
    return {};
  };
  Result<net::Response> r = client().perform(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(heads, std::vector<long>{200});  // the 100 Continue is not the response
  EXPECT_EQ(r->body.size(), payload.size());
  EXPECT_FALSE(lastHeaders().contains("content-type"));

  // The same body without the caller's Expect shows that the client holds back the header libcurl
  // would add by itself for this size.
  net::Request plain = get(url("/echo"));
  plain.method = "POST";
  plain.body = payload;
  ASSERT_TRUE(client().perform(plain));
  EXPECT_FALSE(lastHeaders().contains("expect"));
  EXPECT_FALSE(lastHeaders().contains("content-type"));
}

TEST_F(HttpClientTest, SendsEachMethodWithItsBody) {
  struct Case {
    const char* method;
    std::string body;
    std::string echoed;
  } cases[] = {
      {"PUT", "part bytes", "part bytes"},
      {"POST", "", ""},  // an empty body is sent as such, never read from elsewhere
      {"DELETE", "", ""},
      {"HEAD", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    net::Request request = get(url("/echo"));
    request.method = c.method;
    request.body = c.body;
    Result<net::Response> r = client().perform(request);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.echoed);
    nlohmann::json last = origin_->stats()["requests"].back();
    EXPECT_EQ(last["method"], c.method);
    // The length is checked for the methods other than HEAD: "10" for "part bytes", and an
    // explicit "0" for an empty body rather than no header.
    if (std::string_view(c.method) != "HEAD") {
      EXPECT_EQ(last["headers"]["content-length"], std::to_string(c.body.size()));
    }
  }
}

// A body made of a pattern, read as libcurl asks; a read at `failAt` or past it fails.
struct PatternBody final : net::BodySource {
  PatternBody(std::uint64_t bytes, std::uint64_t failing) : length(bytes), failAt(failing) {}
  std::uint64_t size() const override { return length; }
  Status read(std::uint64_t offset, std::span<char> into) const override {
    // The end of the read decides, and a failing read fills in nothing. With failAt at 300000, a
    // read of 65536 bytes at 262144 would end at 327680 and fail, while one ending exactly at
    // 300000 passes.
    if (offset + into.size() > failAt) {
      return fail(ErrorKind::LocalIo, "ReadError", "read /tmp/pic.jpg: Input/output error");
    }
    // Each byte depends only on its position in the whole body, not on how the reads are cut up.
    // Position 16384 leaves 8 when divided by 23 and so is 'i', in whichever piece it is sent; a
    // piece taken from a wrong offset would generally spoil the echo.
    for (std::size_t i = 0; i < into.size(); ++i)
      into[i] = static_cast<char>('a' + (offset + i) % 23);
    return {};
  }
  // Reads the whole body in one go, so it needs failAt to be no lower than length; otherwise the
  // expectation inside it fails the test.
  std::string bytes() const {
    std::string out(length, '\0');
    EXPECT_TRUE(read(0, out));
    return out;
  }
  std::uint64_t length;
  std::uint64_t failAt;
};

TEST_F(HttpClientTest, SendsABodySourceWithItsLengthAndStopsAtItsReadError) {
  for (std::uint64_t length : {0u, 1u, 16384u, 700001u}) {
    SCOPED_TRACE(length);
    // With failAt equal to the length, no read inside the body can fail.
    const PatternBody body(length, length);
    for (const char* method : {"POST", "PUT"}) {
      net::Request request = get(url("/echo"));
      request.method = method;
      // The request holds only a pointer, so the body has to stay alive until perform() returns.
      request.bodySource = &body;
      Result<net::Response> r = client().perform(request);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, body.bytes());
      nlohmann::json last = origin_->stats()["requests"].back();
      EXPECT_EQ(last["method"], method);
      EXPECT_EQ(last["headers"]["content-length"], std::to_string(length));
      // The size is known beforehand, so the body goes out with a length and not in chunks.
      EXPECT_FALSE(last["headers"].contains("transfer-encoding"));
      EXPECT_FALSE(last["headers"].contains("expect"));
    }
  }

  // The source announces 700001 bytes but gives out after 300000, in the middle of sending. The
  // caller must get the source's own error, not a transport error about the broken-off transfer.
  const PatternBody failing(700001, 300000);
  net::Request request = get(url("/echo"));
  request.method = "POST";
  request.bodySource = &failing;
  Result<net::Response> r = client().perform(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type, "ReadError");
  EXPECT_EQ(r.error().message, "read /tmp/pic.jpg: Input/output error");
}

TEST_F(HttpClientTest, StreamsTheBodyAndStopsAtTheCallersError) {
  net::Request request = get(url("/big?bytes=300000"));
  std::size_t received = 0;
  // With this callback set the pieces go to it alone, which is why the response's body is expected
  // to be empty afterwards.
  request.onBody = [&](std::span<const std::byte> piece) -> Status {
    received += piece.size();
    return {};
  };
  Result<net::Response> r = client().perform(request);
  ASSERT_TRUE(r);
  EXPECT_EQ(received, 300000u);
  EXPECT_TRUE(r->body.empty());

  net::Request refused = get(url("/big?bytes=300000"));
  // Refusing a piece ends the exchange, and the callback's type and message come back as they are.
  // The head callback below is held to the same rule.
  refused.onBody = [](std::span<const std::byte>) -> Status {
    return fail(ErrorKind::LocalIo, "DiskFull", "no room");
  };
  Result<net::Response> stopped = client().perform(refused);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().type, "DiskFull");
  EXPECT_EQ(stopped.error().message, "no room");

  net::Request headRefused = get(url("/body/x"));
  headRefused.onHead = [](const net::ResponseHead&) -> Status {
    return fail(ErrorKind::BadInput, "Nope", "head refused");
  };
  Result<net::Response> noHead = client().perform(headRefused);
  ASSERT_FALSE(noHead);
  EXPECT_EQ(noHead.error().message, "head refused");
}

TEST_F(HttpClientTest, TransportFailuresSayWhetherAnotherAttemptCouldPass) {
  // Fetched once, because the same number must appear in the URL and in the expected message.
  const std::string closed = std::to_string(testing_fakes::closedPort());
  const struct {
    std::string url;
    std::string_view type;
    // A refused connection may succeed later and is Transient; a URL that cannot be used stays
    // unusable and is BadInput.
    ErrorKind kind;
    std::optional<int> curlCode;  // libcurl's, for a failure libcurl reported
    std::string message;          // a regular expression: the time libcurl spent connecting varies
  } cases[] = {
      {"http://127.0.0.1:" + closed + "/x", net::kTransportError, ErrorKind::Transient,
       CURLE_COULDNT_CONNECT,
       "Failed to connect to 127\\.0\\.0\\.1 port " + closed +
           " after [0-9]+ ms: Couldn't connect to server"},
      {"ftp://127.0.0.1/x", net::kTransportError, ErrorKind::BadInput, std::nullopt,
       "unsupported protocol scheme"},
      // Without a scheme there is no authority either, and the host is looked for first.
      {"host/pic.jpg", net::kTransportError, ErrorKind::BadInput, std::nullopt,
       "no Host in request URL"},
      {"http://[::1/x", net::kTransportError, ErrorKind::BadInput, std::nullopt,
       "Bad IPv6 address"},
      {"http:///pic.jpg", net::kTransportError, ErrorKind::BadInput, std::nullopt,
       "no Host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Result<net::Response> r = client().perform(get(c.url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type, c.type);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().curlCode, c.curlCode);
    // MatchesRegex has to match the whole message, hence the escaped dots in the address.
    EXPECT_THAT(r.error().message, ::testing::MatchesRegex(c.message));
  }
}

// An IPv4 address of one of this host's interfaces other than loopback, if it has one.
std::string ownInterfaceAddress() {
  ifaddrs* list = nullptr;
  // A failure gives the same empty string as a host without such an address, and the caller then
  // leaves the case out.
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, so that is tested before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    // The text is copied before the list is freed, and a filled string also ends the loop at the
    // first match.
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

TEST_F(HttpClientTest, NeverConnectsToTheRuntimeInterfacesPortOnThisHost) {
  const std::string port = std::to_string(origin_->port());
  // Each host, and the address the refusal names (a name is refused at each of its addresses).
  std::vector<std::pair<std::string, std::string>> hosts = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.2", "127.0.0.2"},
      {"127.255.255.254", "127.255.255.254"},
      {"0.0.0.0", "0.0.0.0"},
      {"[::1]", "[::1]"},
      {"[::]", "[::]"},
      {"[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]"},
      {"localhost", ""},
  };
  if (const std::string own = ownInterfaceAddress(); !own.empty()) hosts.emplace_back(own, own);
  // Compared again after the loop to show that no request arrived, not merely that an error was
  // returned. This needs the statistics queries themselves to stay out of the list.
  const std::size_t before = origin_->stats()["requests"].size();
  for (const auto& [host, shown] : hosts) {
    SCOPED_TRACE(host);
    net::Request request = get("http://" + host + ":" + port + "/body/x");
    request.runtimeInterfacePort = static_cast<std::uint16_t>(origin_->port());
    Result<net::Response> r = client().perform(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type, net::kTransportError);
    const std::string tail = ":" + port + ": it is the runtime interface's port on this host";
    // localhost may resolve to an IPv4 or an IPv6 address, so for it only the two ends of the
    // message are fixed.
    if (!shown.empty()) {
      EXPECT_EQ(r.error().message, "refusing to connect to " + shown + tail);
    } else {
      EXPECT_TRUE(r.error().message.starts_with("refusing to connect to ")) << r.error().message;
      EXPECT_TRUE(r.error().message.ends_with(tail)) << r.error().message;
    }
  }
  EXPECT_EQ(origin_->stats()["requests"].size(), before);

  // Another port of this host, and the same port without the guard, are served.
  net::Request other = get(url("/body/other"));
  other.runtimeInterfacePort = static_cast<std::uint16_t>(testing_fakes::closedPort());
  Result<net::Response> served = client().perform(other);
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(served->body, "other");
}

TEST_F(HttpClientTest, AReusedConnectionToTheRuntimeInterfacesPortIsRefusedToo) {
  // A server of its own starts with empty counts, so the totals at the end belong to this test
  // alone.
  FakeServer fresh("origin.py");
  // A request without the guard (as the AWS client's are) leaves its connection in the cache.
  ASSERT_TRUE(client().perform(get(fresh.url("/body/first"))));
  net::Request guarded = get(fresh.url("/body/second"));
  guarded.runtimeInterfacePort = static_cast<std::uint16_t>(fresh.port());
  Result<net::Response> r = client().perform(guarded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refusing to connect to 127.0.0.1:" + std::to_string(fresh.port()) +
                                   ": it is the runtime interface's port on this host");
  nlohmann::json stats = fresh.stats();
  // Only the unguarded first request was received. The guard has to act on a cached connection
  // too, where no new connect takes place that could be stopped.
  EXPECT_EQ(stats["requests"].size(), 1u);
  EXPECT_EQ(stats["connections"], 1);
}

TEST_F(HttpClientTest, ReadsTheOddFormsOfAHeadAsHttpAsks) {
  Result<net::Response> r = client().perform(get(url("/odd-head")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const net::Header& h : r->headers) fields.emplace_back(h.name, h.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X-Folded", "one two"},          {"X-Spaced", "yes"}, {"X-Before", "b"}, {"X-After", "a"},
      {"Transfer-Encoding", "chunked"}, {"Trailer", "X-Sum"}};
  // Order and number must match as well as content. A folded value comes out as the single text
  // "one two", and a field X-Sum, which the Trailer header announces, would fail the comparison if
  // it were listed among the headers.
  EXPECT_EQ(fields, expected);
}

TEST_F(HttpClientTest, OverLongHeadsGetAPlainMessageInsteadOfOutOfMemory) {
  // One response header line over libcurl's bound; one under it is read. Both failures would
  // repeat on another attempt, so neither is Transient.
  Result<net::Response> longLine = client().perform(get(url("/long-header?bytes=200000")));
  ASSERT_FALSE(longLine);
  EXPECT_EQ(longLine.error().message, "response header line longer than 102400 bytes");
  EXPECT_EQ(longLine.error().kind, ErrorKind::Refused);
  // The name, colon, space and line end add 10 bytes to the value, so this line has 100010 bytes
  // and stays under 102400.
  Result<net::Response> under = client().perform(get(url("/long-header?bytes=100000")));
  ASSERT_TRUE(under) << under.error().message;
  EXPECT_EQ(under->header("X-Long")->size(), 100000u);

  // A URL too long for libcurl's request head is refused before anything is sent.
  const std::size_t before = origin_->stats()["requests"].size();
  // The filler alone is longer than the 1048576 bytes allowed. Only the leading digits of the
  // reported size are compared, since the rest varies with the length of the URL and so with the
  // port.
  Result<net::Response> longUrl =
      client().perform(get(url("/body/x?") + std::string(1'100'000, 'a')));
  ASSERT_FALSE(longUrl);
  EXPECT_EQ(longUrl.error().type, net::kTransportError);
  EXPECT_EQ(longUrl.error().kind, ErrorKind::BadInput);
  EXPECT_TRUE(longUrl.error().message.starts_with("URL and request headers too long: 1101"))
      << longUrl.error().message.substr(0, 200);
  EXPECT_TRUE(longUrl.error().message.ends_with(" bytes, at most 1048576"));
  EXPECT_EQ(origin_->stats()["requests"].size(), before);
  // Right under the bound libcurl still builds the request (the origin refuses so long a line).
  const std::string atBound = url("/body/x?");
  // With a prefix of 30 characters, such as one with a five-digit port, the filler is 1048576 -
  // 1024 - 60 = 1047492 characters and the URL 1047522. That leaves 1054 bytes for the rest of the
  // request head.
  Result<net::Response> near =
      client().perform(get(atBound + std::string(1024 * 1024 - 1024 - 2 * atBound.size(), 'a')));
  ASSERT_TRUE(near) << near.error().message.substr(0, 200);
  // A status from the origin proves that the request was sent; a refusal by the client would have
  // been an error without a response.
  EXPECT_EQ(near->status, 414);
}

// The first exchange has by far the largest body and the second cannot connect, so results stored
// in order of completion would probably land in the wrong places. One failure must not disturb its
// neighbours either.
TEST_F(HttpClientTest, RunsSeveralExchangesAtOnceAndAnswersInRequestOrder) {
  std::vector<net::Request> requests;
  requests.push_back(get(url("/big?bytes=2000000")));
  requests.push_back(get("http://127.0.0.1:" + std::to_string(testing_fakes::closedPort()) + "/x"));
  requests.push_back(get(url("/body/second")));
  requests.push_back(get(url("/missing")));
  std::vector<Result<net::Response>> results = client().performAll(requests);
  // The size is asserted before the results are indexed.
  ASSERT_EQ(results.size(), 4u);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->body.size(), 2000000u);
  EXPECT_FALSE(results[1]);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(results[2]->body, "second");
  ASSERT_TRUE(results[3]);
  EXPECT_EQ(results[3]->status, 404);
}

TEST_F(HttpClientTest, ReusesTheConnectionForTheNextRequest) {
  FakeServer fresh("origin.py");
  // The last path is answered with a 404, which is a complete response like the others.
  for (const char* path : {"/body/one", "/body/two", "/missing"}) {
    ASSERT_TRUE(client().perform(get(fresh.url(path))));
  }
  nlohmann::json stats = fresh.stats();
  EXPECT_EQ(stats["requests"].size(), 3u);
  EXPECT_EQ(stats["connections"], 1);
}

TEST_F(HttpClientTest, BoundsTcpConnectWithTheInjectedLimit) {
  testing_fakes::SilentListener unanswered(/*fillBacklog=*/true);
  net::Settings settings;
  // The limit also appears in the expected message, so the two must be changed together.
  settings.connectTimeout = std::chrono::milliseconds(300);
  client().configure(settings);
  Result<net::Response> r =
      client().perform(get("http://127.0.0.1:" + std::to_string(unanswered.port()) + "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type, net::kTransportError);
  EXPECT_EQ(r.error().message, "name lookup and connect timed out after 300 ms");
}

TEST_F(HttpClientTest, BoundsTheTlsHandshakeSeparately) {
  testing_fakes::SilentListener mute(/*fillBacklog=*/false);  // TCP completes, TLS never does
  net::Settings settings;
  // The connect limit is kept far above the handshake limit, so a failure after 300 ms can only
  // come from the latter.
  settings.connectTimeout = std::chrono::milliseconds(5000);
  settings.tlsHandshakeTimeout = std::chrono::milliseconds(300);
  client().configure(settings);
  Result<net::Response> r =
      client().perform(get("https://127.0.0.1:" + std::to_string(mute.port()) + "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "TLS handshake timed out after 300 ms");
}

// Its static setup hides the base class's, so origin_ is not started for this suite. Tests here
// must use secure_ and not the inherited url() or lastHeaders(), which would dereference a null
// pointer. The inherited TearDown() still runs and drops the configured bundle.
class HttpsTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() {
    // The certificate files must exist before the server starts, since it is given their paths.
    // Teardown goes the other way round, so the files outlast the server.
    cert_ = std::make_unique<testing_fakes::SelfSignedCertificate>();
    secure_ = std::make_unique<FakeServer>(
        "origin.py", std::vector<std::string>{"--tls", cert_->certFile(), cert_->keyFile()});
  }
  static void TearDownTestSuite() {
    secure_.reset();
    cert_.reset();
  }
  static inline std::unique_ptr<testing_fakes::SelfSignedCertificate> cert_;
  static inline std::unique_ptr<FakeServer> secure_;
};

TEST_F(HttpsTest, VerifiesTheServerAgainstTheConfiguredBundle) {
  // Still with the default settings, under which nothing vouches for a certificate made a moment
  // ago.
  Result<net::Response> untrusted = client().perform(get(secure_->url("/body/secret", "https")));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().type, net::kTransportError);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Refused);
  EXPECT_EQ(untrusted.error().curlCode, CURLE_PEER_FAILED_VERIFICATION);

  net::Settings settings;
  // A self-signed certificate is its own issuer, so the same file can serve as the bundle of
  // trusted authorities.
  settings.caBundle = cert_->certFile();
  client().configure(settings);
  Result<net::Response> trusted = client().perform(get(secure_->url("/body/secret", "https")));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->body, "secret");
}

TEST_F(HttpsTest, OffersHttp2AndHttp11InTheHandshake) {
  net::Settings settings;
  settings.caBundle = cert_->certFile();
  client().configure(settings);
  ASSERT_TRUE(client().perform(get(secure_->url("/body/x", "https"))));
  // The last entry is the protocol agreed in the handshake just made; this server settles on
  // HTTP/1.1.
  EXPECT_EQ(secure_->stats()["alpn"].back(), "http/1.1");

  // This server accepts only h2, so h2 can be agreed only if the client offered it. Together with
  // the check above, that shows both protocols in the offer.
  FakeServer h2Only("origin.py", std::vector<std::string>{"--tls", cert_->certFile(),
                                                          cert_->keyFile(), "--alpn", "h2"});
  // The fake cannot speak HTTP/2, so the exchange fails; the handshake shows the offer.
  (void)client().perform(get(h2Only.url("/body/x", "https")));
  // The statistics remain readable although the exchange failed, because they are fetched over a
  // separate plain connection.
  EXPECT_EQ(h2Only.stats()["alpn"], nlohmann::json::array({"h2"}));
}

}  // namespace
