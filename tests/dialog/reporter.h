// What the dialog scripts need from the side that runs them: somewhere to
// report checks, and the message boxes the process showed. quarrow-winhost
// implements it on a real Win32 (a second thread finds and answers the boxes);
// the Linux tests implement it on sim (boxes answer themselves and are
// recorded). Check and TakeBoxes are called from the script's thread.
#pragma once

#include <string>
#include <vector>

#include "dialog/platform.h"

namespace dialog {

struct ShownBox {
    std::string caption;
    std::string text;
    HWND owner;   // the window the box was owned by (given to MessageBoxA)
    bool okOnly;  // one button, OK
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // Records a check; `saw` says what was seen when it failed. Returns `passed`.
    virtual bool Check(bool passed, const std::string& what, const std::string& saw) = 0;
    // The boxes shown and answered with OK since the last call, oldest first.
    virtual std::vector<ShownBox> TakeBoxes() = 0;
};

std::string Quote(const std::string& text);
inline std::string Describe(const std::string& value) { return Quote(value); }
inline std::string Describe(long long value) { return std::to_string(value); }
inline std::string Describe(int value) { return std::to_string(value); }
inline std::string Describe(long value) { return std::to_string(value); }
inline std::string Describe(unsigned long value) { return std::to_string(value); }
inline std::string Describe(unsigned value) { return std::to_string(value); }
std::string Describe(const void* value);

template <typename T>
bool Equal(Reporter& reporter, const T& expected, const T& actual, const std::string& what) {
    if (expected == actual) return reporter.Check(true, what, std::string());
    return reporter.Check(false, what, "saw " + Describe(actual) + ", expected " + Describe(expected));
}

}  // namespace dialog
