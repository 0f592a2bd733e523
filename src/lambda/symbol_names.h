#pragma once

#include <string>
#include <string_view>

namespace lambda {

// The demangled form of an Itanium-ABI symbol or type name, or the name itself when it is not
// a mangled one.
std::string demangle(const char* mangled);

// A demangled function name without its return type, namespaces, classes and parameters:
// "void ns::Cls::run<int>(std::string const&) const" gives "run<int>".
std::string functionLabel(std::string_view demangled);

// A demangled type name without its namespaces: "std::runtime_error" gives "runtime_error".
std::string unqualifiedName(std::string_view demangled);

}  // namespace lambda
