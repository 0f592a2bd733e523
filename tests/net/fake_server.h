#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace testing_fakes {

// One of the Python stand-ins in tests/fakes run as a child process; it prints its
// "127.0.0.1:PORT" on the first line, maybe followed by a plain-HTTP control address for
// /_stats. Stopped (SIGTERM, then reaped) when this goes.
class FakeServer {
 public:
  // `script` is a file name in tests/fakes; throws std::runtime_error when it does not start.
  explicit FakeServer(std::string_view script, const std::vector<std::string>& args = {});
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer();

  const std::string& address() const { return address_; }
  int port() const;
  std::string url(std::string_view path, std::string_view scheme = "http") const;

  // GET /_stats over a fresh plain connection of its own (to the control address if any).
  nlohmann::json stats() const;

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string control_;
};

// A loopback port where nothing listens (bound, then closed).
int closedPort();

// A listening socket on 127.0.0.1 that never accepts. With `fillBacklog`, its accept queue
// is filled first, so a new connection's handshake is never answered (the SYN is dropped);
// without, connections complete and then hear nothing.
class SilentListener {
 public:
  explicit SilentListener(bool fillBacklog);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Directory with a self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command; removed when this goes.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;
  std::string certFile() const { return dir_.path("cert.pem"); }
  std::string keyFile() const { return dir_.path("key.pem"); }

 private:
  TempDir dir_;
};

void writeFile(const std::string& path, std::string_view content);
bool fileExists(const std::string& path);

}  // namespace testing_fakes
