// The runtime client bound to a scripted handler, so tests can drive the client's own work
// without the stages behind the real handler. The event's Image says what the handler does:
// "throw:runtime_error" and "throw:own" throw (a fault), "fail:TEXT" gives an error with the
// message TEXT, "env:NAME" answers the variable NAME's value ("<unset>" when it is not set), and
// anything else is answered as it is.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/my_event.h"
#include "lambda/runtime.h"

namespace probe {

struct DiskOnFire {};

[[gnu::noinline]] void explode(const std::string& what) {
  if (what == "runtime_error") throw std::runtime_error("boom: " + what);  // throw-line
  if (what == "own") throw DiskOnFire{};
}

[[gnu::noinline]] Result<std::string> Handle(const lambda::Context&, const MyEvent& event) {
  const std::string_view image = event.Image;
  if (image.starts_with("throw:")) explode(std::string(image.substr(6)));
  if (image.starts_with("fail:")) {
    return fail(ErrorKind::BadInput, "ProbeError", std::string(image.substr(5)));
  }
  if (image.starts_with("env:")) {
    const char* value = std::getenv(std::string(image.substr(4)).c_str());
    return std::string(value != nullptr ? value : "<unset>");
  }
  return event.Image;
}

}  // namespace probe

int main() { return lambda::start(lambda::bindHandler(probe::Handle), processEnvironment()); }
