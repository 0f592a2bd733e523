#include "lambda/symbol_names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lambda {

namespace {

constexpr std::string_view kAnonymous = "(anonymous namespace)";
constexpr std::string_view kOperator = "operator";

// Length of the operator's symbol when `text` starts with "operator" followed by one, so its
// brackets ("operator()", "operator<<") are not taken for nesting.
std::size_t operatorLength(std::string_view text) {
  if (!text.starts_with(kOperator)) return 0;
  const std::string_view rest = text.substr(kOperator.size());
  for (std::string_view symbol :
       {"()", "[]", "<<=", ">>=", "<=>", "<<", ">>", "<=", ">=", "->*", "->", "<", ">"}) {
    if (rest.starts_with(symbol)) return kOperator.size() + symbol.size();
  }
  return 0;
}

// Splits at "::" outside brackets; "(anonymous namespace)" counts as a plain element.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size();) {
    if (depth == 0 && name.substr(i).starts_with(kAnonymous)) {
      i += kAnonymous.size();
      continue;
    }
    if (const std::size_t op = operatorLength(name.substr(i)); op > 0 && depth == 0) {
      i += op;
      continue;
    }
    const char c = name[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0 && name.substr(i).starts_with("::")) {
      parts.push_back(name.substr(start, i - start));
      i += 2;
      start = i;
      continue;
    }
    ++i;
  }
  parts.push_back(name.substr(start));
  return parts;
}

// `element` up to its parameter list, and after the return type in front of it.
std::string_view withoutSignature(std::string_view element) {
  int depth = 0;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < element.size();) {
    if (const std::size_t op = operatorLength(element.substr(i)); op > 0 && depth == 0) {
      i += op;
      continue;
    }
    const char c = element[i];
    if (depth == 0 && c == '(' && i > 0) return element.substr(nameStart, i - nameStart);
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0 && c == ' ') {
      nameStart = i + 1;
    }
    ++i;
  }
  return element.substr(nameStart);
}

}  // namespace

std::string demangle(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

std::string functionLabel(std::string_view demangled) {
  // A template function's return type comes first and may itself be qualified, so the last
  // element is always the function's own name and parameters.
  std::string label(withoutSignature(components(demangled).back()));
  // ABI tags ("run[abi:cxx11]") are a detail of the mangling, not part of the name.
  for (std::size_t at; (at = label.find("[abi:")) != std::string::npos;) {
    const std::size_t end = label.find(']', at);
    label.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
  return label;
}

std::string unqualifiedName(std::string_view demangled) {
  return std::string(components(demangled).back());
}

}  // namespace lambda
