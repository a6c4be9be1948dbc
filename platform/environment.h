// The process environment behind a seam, so tests can give their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace dorv::platform {

// The value of a variable, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment ProcessEnvironment();
Environment MapEnvironment(std::map<std::string, std::string> variables);

// The value when the variable is set and not empty.
std::optional<std::string> NonEmpty(const Environment& environment, const std::string& name);

}  // namespace dorv::platform
