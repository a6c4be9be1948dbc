// A console over in-memory parts, for tests and benchmarks: a display (recording
// what reaches the terminal when asked), scripted keys, a string for standard
// output, and a drive table when asked. Every fake console is built here, from
// options chained on FakeConsoleOptions:
//
//   FakeConsole fake(FakeConsoleOptions().Arguments({"/n"}).Keys({13}).RecordTerminal());
//
// Header only and free of the test framework, so benchmarks may use it too.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/display.h"
#include "platform/drive_table.h"
#include "platform/environment.h"
#include "platform/key_input.h"
#include "platform/output_stream.h"

namespace dorv::testing {

// What was sent to the terminal, to see the bell or that the screen was shown.
struct RecordingSink : platform::TerminalSink {
  void Send(std::string_view bytes) override { sent.append(bytes); }
  std::string sent;
};

class FakeConsoleOptions {
 public:
  FakeConsoleOptions& Arguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    return *this;
  }
  // What the console reads, and the drive table too when there is one.
  FakeConsoleOptions& Environment(std::map<std::string, std::string> variables) {
    return Environment(platform::MapEnvironment(std::move(variables)));
  }
  FakeConsoleOptions& Environment(platform::Environment environment) {
    environment_ = std::move(environment);
    return *this;
  }
  FakeConsoleOptions& ExecutablePath(std::string path) {
    executable_path_ = std::move(path);
    return *this;
  }
  // The bin directory the build installs into; empty: none.
  FakeConsoleOptions& InstalledDirectory(std::string directory) {
    installed_directory_ = std::move(directory);
    return *this;
  }
  FakeConsoleOptions& RedirectedStdout(bool redirected = true) {
    stdout_redirected_ = redirected;
    return *this;
  }
  // Redirected text as in a UTF-8 locale.
  FakeConsoleOptions& Utf8Text() {
    text_encoding_ = platform::TextEncoding::kUtf8;
    return *this;
  }
  // The terminal cannot show the screen: no wait for a key pauses.
  FakeConsoleOptions& ScreenNotShown() {
    screen_not_shown_ = true;
    return *this;
  }
  FakeConsoleOptions& Keys(std::deque<int> keys) {
    keys_ = std::move(keys);
    return *this;
  }
  // No controlling terminal: the keys stand for standard input.
  FakeConsoleOptions& KeysFromStandardInput(bool from_standard_input = true) {
    keys_from_standard_input_ = from_standard_input;
    return *this;
  }
  // A key source of the test's own in place of the scripted keys; not owned.
  FakeConsoleOptions& Keyboard(platform::KeyInput* keyboard) {
    keyboard_ = keyboard;
    return *this;
  }
  // A standard output of the test's own in place of the string; not owned.
  FakeConsoleOptions& StandardOutput(platform::OutputStream* output) {
    standard_output_ = output;
    return *this;
  }
  // The display gets a terminal, whose bytes the fake's sink keeps.
  FakeConsoleOptions& RecordTerminal() {
    record_terminal_ = true;
    return *this;
  }
  // A drive table over the environment; without one no drive letter is valid.
  FakeConsoleOptions& Drives(platform::DriveTableOptions options = {}) {
    drives_ = std::move(options);
    return *this;
  }

 private:
  friend struct FakeConsole;

  std::vector<std::string> arguments_;
  platform::Environment environment_ = platform::MapEnvironment({});
  std::string executable_path_ = "/opt/dorv/bin/dorv";
  std::string installed_directory_;
  bool stdout_redirected_ = false;
  platform::TextEncoding text_encoding_ = platform::TextEncoding::kCodePage437;
  bool screen_not_shown_ = false;
  bool keys_from_standard_input_ = false;
  std::deque<int> keys_;
  platform::KeyInput* keyboard_ = nullptr;
  platform::OutputStream* standard_output_ = nullptr;
  bool record_terminal_ = false;
  std::optional<platform::DriveTableOptions> drives_;
};

struct FakeConsole {
  explicit FakeConsole(FakeConsoleOptions options = {})
      : display(options.record_terminal_ ? &sink : nullptr),
        keyboard(std::move(options.keys_)),
        console(Parts(std::move(options))) {}
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  RecordingSink sink;  // empty unless the terminal is recorded
  platform::Display display;
  platform::ScriptedKeyInput keyboard;
  platform::StringOutput output;
  std::optional<platform::DriveTable> drives;
  console::Console console;

 private:
  console::ConsoleParts Parts(FakeConsoleOptions options) {
    if (options.drives_) drives.emplace(options.environment_, std::move(*options.drives_));
    console::ConsoleParts parts;
    parts.display = &display;
    parts.keyboard = options.keyboard_ ? options.keyboard_ : &keyboard;
    parts.standard_output = options.standard_output_ ? options.standard_output_ : &output;
    parts.stdout_redirected = options.stdout_redirected_;
    parts.text_encoding = options.text_encoding_;
    parts.screen_not_shown = options.screen_not_shown_;
    parts.keys_from_standard_input = options.keys_from_standard_input_;
    parts.arguments = std::move(options.arguments_);
    parts.executable_path = std::move(options.executable_path_);
    parts.installed_directory = std::move(options.installed_directory_);
    parts.environment = std::move(options.environment_);
    parts.drives = drives ? &*drives : nullptr;
    return parts;
  }
};

}  // namespace dorv::testing
