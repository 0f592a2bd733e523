// The runtime client bound to a handler that throws, so the tests can watch a fault being
// reported. The event's Image chooses what is thrown; "none" answers normally.
#include <stdexcept>
#include <string>

#include "lambda/runtime.h"
#include "my_event.h"

namespace faulty {

struct DiskOnFire {};

[[gnu::noinline]] void explode(const std::string& what) {
  if (what == "runtime_error") throw std::runtime_error("boom: " + what);  // throw-line
  if (what == "own") throw DiskOnFire{};
}

[[gnu::noinline]] Result<std::string> Handle(const lambda::Context&, const MyEvent& event) {
  explode(event.Image);
  return "survived " + event.Image;
}

}  // namespace faulty

int main() { return lambda::start(lambda::bindHandler(faulty::Handle)); }
