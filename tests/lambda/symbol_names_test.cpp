#include "lambda/symbol_names.h"

#include <gtest/gtest.h>

namespace {

TEST(FunctionLabel, KeepsOnlyTheFunctionsOwnName) {
  struct Case {
    std::string_view demangled, label;
  };
  const Case cases[] = {
      {"HandleRequest(lambda::Context const&, MyEvent const&)", "HandleRequest"},
      {"lambda::serveRuntimeApi(std::string const&, std::function<void ()> const&)",
       "serveRuntimeApi"},
      {"lambda::(anonymous namespace)::giveUp(Error const&)", "giveUp"},
      {"ns::Cls::run(int) const", "run"},
      {"void ns::Cls::run<int>(std::vector<int, std::allocator<int> > const&)", "run<int>"},
      {"std::vector<int, std::allocator<int> > ns::make<int>()", "make<int>"},
      {"ns::f(int)::{lambda()#1}::operator()() const", "operator()"},
      {"ns::Cls::operator<<(int)", "operator<<"},
      {"ns::Cls::operator<(ns::Cls const&) const", "operator<"},
      {"probe::Handle[abi:cxx11](lambda::Context const&, MyEvent const&)", "Handle"},
      {"ns::name[abi:cxx11]<int>[abi:foo]()", "name<int>"},
      {"main", "main"},
      {"explode", "explode"},
      {"(anonymous namespace)::explode()", "explode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lambda::functionLabel(c.demangled), c.label) << c.demangled;
  }
}

TEST(UnqualifiedName, DropsNamespacesButKeepsTemplateArguments) {
  EXPECT_EQ(lambda::unqualifiedName("std::runtime_error"), "runtime_error");
  EXPECT_EQ(lambda::unqualifiedName("faulty::(anonymous namespace)::DiskOnFire"), "DiskOnFire");
  EXPECT_EQ(lambda::unqualifiedName("int"), "int");
  EXPECT_EQ(lambda::unqualifiedName("ns::Box<std::string>"), "Box<std::string>");
}

TEST(Demangle, ReadsItaniumNamesAndLeavesOthers) {
  EXPECT_EQ(lambda::demangle("_ZN2ns7explodeEv"), "ns::explode()");
  EXPECT_EQ(lambda::demangle("St13runtime_error"), "std::runtime_error");
  EXPECT_EQ(lambda::demangle("main"), "main");
}

}  // namespace
