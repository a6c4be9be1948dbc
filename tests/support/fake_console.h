// A console over in-memory parts: a display without terminal, scripted keys and a
// string for standard output.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/display.h"
#include "platform/environment.h"
#include "platform/key_input.h"
#include "platform/output_stream.h"

namespace dorv::testing {

struct FakeConsole {
  explicit FakeConsole(std::vector<std::string> arguments = {}, bool stdout_redirected = false,
                       std::deque<int> keys = {},
                       platform::Environment environment = platform::MapEnvironment({}))
      : keyboard(std::move(keys)), console(Parts(std::move(arguments), stdout_redirected, std::move(environment))) {}

  platform::Display display;
  platform::ScriptedKeyInput keyboard;
  platform::StringOutput output;
  console::Console console;

 private:
  console::ConsoleParts Parts(std::vector<std::string> arguments, bool redirected, platform::Environment env) {
    console::ConsoleParts parts;
    parts.display = &display;
    parts.keyboard = &keyboard;
    parts.standard_output = &output;
    parts.stdout_redirected = redirected;
    parts.arguments = std::move(arguments);
    parts.executable_path = "/opt/dorv/bin/dorv";
    parts.environment = std::move(env);
    return parts;
  }
};

}  // namespace dorv::testing
