// What backs a verdict, as JSON keys of its format's entry in --json.
#pragma once

#include <nlohmann/json.hpp>

#include "verify/analysis.h"

namespace verify {

nlohmann::json VerdictJson(const Verdict& verdict);

}  // namespace verify
