#include "fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef FAKES_DIR
#error "FAKES_DIR must name tests/fakes"
#endif

namespace testing_fakes {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

FakeServer::FakeServer(std::string_view script, const std::vector<std::string>& args) {
  int out[2];
  // Both ends close on exec, but the copy dup2() makes in the child does not inherit that flag, so
  // the script's standard output stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string path = std::string(FAKES_DIR) + "/" + std::string(script);
  std::vector<std::string> argv{"/usr/bin/python3", path};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // The pointers refer to the strings in argv, which must stay unchanged until execv(); the list
    // has to end with a null pointer.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now; while it was open, a child that died silently would
  // leave the read waiting for ever.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // A failed exec ends the child without output, so the pipe closes and the line stays empty.
  if (pid_ < 0 || line.empty())
    throw std::runtime_error("fake " + std::string(script) + " did not start");
  std::size_t space = line.find(' ');
  address_ = line.substr(0, space);
  control_ = space == std::string::npos ? address_ : line.substr(space + 1);
}

FakeServer::~FakeServer() {
  // kill() with the initial -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

namespace {
int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }
}  // namespace

int FakeServer::port() const { return portOf(address_); }

std::string FakeServer::url(std::string_view path, std::string_view scheme) const {
  return std::string(scheme) + "://" + address_ + std::string(path);
}

nlohmann::json FakeServer::stats() const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(portOf(control_));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the fake");
  }
  // HTTP/1.0 without keep-alive has the server close after its answer, which is what ends the read
  // loop below.
  std::string request = "GET /_stats HTTP/1.0\r\nHost: " + control_ + "\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    throw std::runtime_error("cannot ask the fake");
  }
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  std::size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) throw std::runtime_error("bad answer from the fake");
  return nlohmann::json::parse(reply.substr(body + 4));
}

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int port = boundPort(fd);
  ::close(fd);
  return port;
}

SilentListener::SilentListener(bool fillBacklog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, fillBacklog ? 0 : 16) != 0) {
    throw std::runtime_error("cannot listen");
  }
  port_ = boundPort(fd_);
  if (!fillBacklog) return;
  // A backlog of 0 still queues a connection or two; a few more make sure the queue is full.
  sockaddr_in self = loopback(port_);
  // Non-blocking connects return at once even when the queue is full. The sockets stay open until
  // the destructor so that they keep their places.
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&self), sizeof self);
    fillers_.push_back(c);
    ::usleep(20'000);
  }
}

SilentListener::~SilentListener() {
  for (int c : fillers_) ::close(c);
  if (fd_ >= 0) ::close(fd_);
}

SelfSignedCertificate::SelfSignedCertificate() {
  // The key is left unencrypted so that no passphrase is asked for, and the address is listed as a
  // subject alternative name because the URLs use 127.0.0.1.
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
      " -keyout '" +
      keyFile() + "' -out '" + certFile() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testing_fakes
