/*
 * Gathers what a run needs from its arguments, environment, controlling terminal and standard
 * streams into one Machine, and puts the terminal back at the end. CreateMachine comes first;
 * StartScreen then enters raw mode and starts the periodic flush, which RestoreTerminal stops
 * before restoring. Without a controlling terminal, keys come from standard input and StartScreen
 * does nothing.
 */
#include "platform/machine.h"

#include <climits>
#include <unistd.h>

#include "platform/signals.h"
#include "platform/terminal_key_input.h"

namespace dorv::platform {

std::string ReadExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating NUL, so the count it returns sets the string's length; a failure
  // gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

namespace {

RenderOptions RenderOptionsFor(const Environment& environment) {
  RenderOptions options;
  options.color = !NonEmpty(environment, "NO_COLOR");
  return options;
}

}  // namespace

std::unique_ptr<Machine> CreateMachine(int argc, char** argv) {
  auto machine = std::make_unique<Machine>();
  machine->environment = ProcessEnvironment();
  for (int i = 1; i < argc; ++i) machine->arguments.emplace_back(argv[i]);
  // Opened before the redirection checks below, which take its device number.
  machine->terminal = Terminal::OpenControlling();
  std::optional<dev_t> console = machine->terminal ? machine->terminal->Device() : std::nullopt;
  machine->stdout_redirected = DescriptorRedirected(STDOUT_FILENO, console);
  machine->stdin_redirected = DescriptorRedirected(STDIN_FILENO, console);
  machine->text_encoding = LocaleTextEncoding(machine->environment);
  machine->display = std::make_unique<Display>(machine->terminal.get(), RenderOptionsFor(machine->environment));
  if (machine->terminal) {
    machine->keyboard = TerminalKeyInput::ForTerminal(machine->terminal->fd());
  } else {
    machine->keyboard = TerminalKeyInput::ForStandardInput(STDIN_FILENO);
  }
  // The keyboard reads the terminal here, so redirected input gets a reader of its own; otherwise
  // poll_keys stays unset.
  if (machine->stdin_redirected && machine->terminal) {
    machine->poll_keys = TerminalKeyInput::ForStandardInput(STDIN_FILENO);
  }
  auto standard_output = std::make_unique<FileDescriptorOutput>(STDOUT_FILENO);
  // The signal code keeps a bare pointer: the move below changes the owner, not the object's
  // address.
  if (machine->stdout_redirected) SetSignalOutput(standard_output.get());
  machine->standard_output = std::move(standard_output);
  InstallSignalHandlers(machine->terminal ? machine->terminal->fd() : -1,
                        machine->terminal ? &machine->terminal->original_modes() : nullptr);
  return machine;
}

void StartScreen(Machine& machine) {
  if (!machine.terminal) return;
  machine.terminal->EnterRawMode();
  // The end signals go to the thread that writes standard output, so that one
  // arriving during its write interrupts that write.
  EndSignalsBlocked blocked;
  machine.display->StartPeriodicFlush();
}

DriveTable* Machine::Drives() {
  // Built on the first call; the machine owns the table, and later calls return the same one.
  if (!drives_) drives_ = std::make_unique<DriveTable>(environment);
  return drives_.get();
}

// Replaces only the display; the terminal stays, so RestoreTerminal still resets its modes.
void Machine::KeepScreenInMemory() { display = std::make_unique<Display>(nullptr, RenderOptionsFor(environment)); }

void Machine::RestoreTerminal() {
  if (!display) return;
  display->StopPeriodicFlush();
  display->Flush();
  // A screen kept in memory sent nothing, so there is nothing to put back but the modes.
  if (terminal) terminal->Restore(display->has_terminal() ? display->RestoreSequence() : std::string());
}

}  // namespace dorv::platform
