/*
 * Wraps variable lookup in a function object, backed either by getenv at the moment of each call
 * or by a map the function owns.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace dorv::platform {

Environment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer getenv gave.
    return std::string(value);
  };
}

Environment MapEnvironment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> NonEmpty(const Environment& environment, const std::string& name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace dorv::platform
