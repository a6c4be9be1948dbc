#include "console/program_main.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/machine.h"
#include "platform/redirected_text.h"
#include "platform/terminal.h"

namespace dorv::console {

int RunInFrame(Console& console, const char* program_name, const ProgramBody& body,
               const std::function<void()>& before_report) {
  int16_t screen_row = 1;
  int exit_code = 0;
  std::string hint;
  auto report = [&](const std::string& message) {
    if (before_report) before_report();
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
  };
  try {
    body(console, screen_row);
  } catch (const ProgramEnd& end) {
    exit_code = end.exit_code;
    hint = end.hint;
  } catch (const platform::OutputClosed&) {
    // The reader went away (dorv . | head): the same end as Esc.
    Locate(console, screen_row, 1);
  } catch (const std::exception& error) {
    // A store failure, a write error on standard output (OutputFailed) or anything
    // unforeseen: never a success.
    Locate(console, screen_row, 1);
    console.RunClosers();
    // The lines written before the failure are kept; the failure is what is reported.
    try {
      console.standard_output().Flush();
    } catch (const std::exception&) {
    }
    console.display().Flush();
    report(error.what());
    return 1;
  }
  console.RunClosers();
  try {
    console.standard_output().Flush();
  } catch (const platform::OutputClosed&) {
  } catch (const platform::OutputFailed& error) {
    report(error.what());
    return 1;
  }
  if (!hint.empty()) report(hint);
  return exit_code;
}

namespace {

// Writes text to standard output and ends the way every end does: a reader that
// went away is no failure, any other write error is.
int Answer(const char* program_name, std::string_view text) {
  std::signal(SIGPIPE, SIG_IGN);
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  written = std::fflush(stdout) == 0 && written;
  if (written || errno == EPIPE) return 0;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program_name, std::strerror(errno));
  return 1;
}

// Why the terminal cannot show the screen, or "".
std::string TerminalUnfit(const platform::Machine& machine, bool& too_small) {
  too_small = false;
  if (std::optional<std::string> why = platform::TermCannotPlaceCursor(machine.environment)) return *why;
  platform::TerminalSize size = machine.terminal->Size();
  if (size.FitsScreen()) return "";
  too_small = true;
  return "the terminal is " + std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

}  // namespace

int ProgramMain(int argc, char** argv, const ProgramIdentity& identity, const ProgramBody& body) {
  const char* program_name = identity.name;
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return Answer(program_name, std::string(program_name) + " " + identity.version + "\n");
  }
  const bool help = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
  if (help && identity.plain_help) return Answer(program_name, identity.plain_help);
  if (help && identity.help_text && !platform::StandardOutputIsConsole()) {
    const platform::TextEncoding encoding = platform::LocaleTextEncoding(platform::ProcessEnvironment());
    return Answer(program_name, platform::EncodedLines(identity.help_text(), encoding));
  }
  auto machine = platform::CreateMachine(argc, argv);
  bool screen_not_shown = false;
  if (machine->terminal) {
    bool too_small = false;
    const std::string unfit = TerminalUnfit(*machine, too_small);
    if (!unfit.empty()) {
      if (!machine->stdout_redirected || !identity.runs_without_screen ||
          !identity.runs_without_screen(machine->arguments)) {
        std::fprintf(stderr, "%s: %s; %s\n", program_name, unfit.c_str(),
                     too_small ? "it needs at least 80 columns and 25 rows."
                               : "the screen needs a terminal that places the cursor.");
        return 1;
      }
      std::fprintf(stderr, "%s: %s; the screen is not drawn\n", program_name, unfit.c_str());
      machine->KeepScreenInMemory();
      screen_not_shown = true;
    }
  }
  platform::StartScreen(*machine);
  ConsoleParts parts;
  parts.display = machine->display.get();
  parts.keyboard = machine->keyboard.get();
  parts.poll_keys = machine->poll_keys.get();
  parts.standard_output = machine->standard_output.get();
  parts.stdout_redirected = machine->stdout_redirected;
  parts.text_encoding = machine->text_encoding;
  parts.keys_from_standard_input = !machine->terminal;
  parts.screen_not_shown = screen_not_shown;
  parts.arguments = machine->arguments;
  parts.read_executable_path = platform::ReadExecutablePath;
  parts.installed_directory = identity.installed_directory;
  parts.environment = machine->environment;
  parts.open_drives = [&machine = *machine] { return machine.Drives(); };
  Console console(std::move(parts));
  // A failure's line goes out after the restore, below the cursor's final row, so
  // that the shell's prompt does not overwrite it.
  bool restored = false;
  auto restore = [&] {
    if (!restored) machine->RestoreTerminal();
    restored = true;
  };
  int exit_code = RunInFrame(console, program_name, body, restore);
  restore();
  return exit_code;
}

}  // namespace dorv::console
