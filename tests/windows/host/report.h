// Check results, printed as they happen: "ok" lines, "FAIL" lines that say
// what was seen, and "SKIP" lines that name why a check cannot run yet.
#pragma once

#include <string>

#include "dialog/reporter.h"

namespace winhost {

// Prints the check and returns `passed`; `saw` is printed on failure only.
bool Check(bool passed, const std::string& what, const std::string& saw = std::string());
template <typename T>
bool CheckEqual(const T& expected, const T& actual, const std::string& what);
void Skip(const std::string& what, const std::string& why);
void Note(const std::string& text);
int FailureCount();

// Text with control characters and quotes escaped, in double quotes.
using dialog::Quote;
std::string Describe(const std::string& value);
std::string Describe(long long value);
std::string Describe(const void* value);

template <typename T>
bool CheckEqual(const T& expected, const T& actual, const std::string& what) {
    if (expected == actual) return Check(true, what);
    return Check(false, what, "saw " + Describe(actual) + ", expected " + Describe(expected));
}

}  // namespace winhost
