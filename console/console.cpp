#include "console/console.h"

#include <algorithm>
#include <cstring>

#include "console/strings.h"
#include "platform/code_page_437.h"
#include "platform/display.h"
#include "platform/key_input.h"
#include "platform/key_codes.h"
#include "platform/output_stream.h"
#include "platform/text_screen.h"

namespace dorv::console {

using platform::TextScreen;

Console::Console(ConsoleParts parts)
    : parts_(std::move(parts)),
      read_executable_path_(std::move(parts_.read_executable_path)),
      executable_path_(std::move(parts_.executable_path)) {}

const std::string& Console::executable_path() const {
  if (read_executable_path_) {
    executable_path_ = read_executable_path_();
    read_executable_path_ = nullptr;
  }
  return executable_path_;
}

platform::DriveTable* Console::drives() {
  if (parts_.open_drives) {
    parts_.drives = parts_.open_drives();
    parts_.open_drives = nullptr;
  }
  return parts_.drives;
}

void Console::RunClosers() {
  for (auto& closer : closers_) closer();
}

void Console::RunBeforeOutputWaits() {
  for (auto& hook : before_output_waits_) hook();
}

void ClearScreen(Console& console) {
  auto& display = console.display();
  if (!console.screen_cleared_once) {
    display.ClearTerminalOnNextFlush();
    console.screen_cleared_once = true;
  }
  display.Clear(1, TextScreen::kRows - 1, 7);
  display.SetCursor(1, 1);
}

int CursorRow(Console& console) { return console.display().Cursor().first; }

void Locate(Console& console, int row, int column) { console.display().SetCursor(row, column); }

namespace {

void WriteToScreen(Console& console, std::string_view text, bool end_line) {
  auto& display = console.display();
  // Not a structured binding: clang 14 cannot capture one in the lambda.
  int row = display.Cursor().first;
  int column = display.Cursor().second;
  bool wrap_pending = display.WrapPending();
  auto new_line = [&] {
    column = 1;
    wrap_pending = false;
    if (row >= TextScreen::kRows - 1) {
      display.ScrollUp(1, TextScreen::kRows - 1, 7);
      row = TextScreen::kRows - 1;
    } else {
      ++row;
    }
  };
  // A CR or LF of the text is a character like any other: it shows as its glyph.
  for (char c : text) {
    if (wrap_pending) new_line();
    display.Put(row, column, std::string_view(&c, 1), 7);
    if (column < TextScreen::kColumns) {
      ++column;
    } else {
      wrap_pending = true;
    }
  }
  if (end_line) new_line();
  display.SetCursor(row, column, wrap_pending);
}

// Redirected text in a UTF-8 locale: the glyphs through a buffer on the stack,
// with the CR LF pairs of `lines` as line ends and a line end after when asked.
void WriteGlyphs(Console& console, std::string_view text, bool lines, bool end_line) {
  platform::OutputStream& output = console.standard_output();
  char chunk[4096];
  for (;;) {
    // One byte kept for the final line end.
    platform::GlyphRun run = platform::Cp437ToUtf8Text(text, std::span<char>(chunk, sizeof chunk - 1), lines);
    text.remove_prefix(run.read);
    size_t length = run.written;
    const bool last = text.empty();
    if (last && end_line) chunk[length++] = '\n';
    if (length > 0) {
      if (output.WritesOn(length)) console.RunBeforeOutputWaits();
      output.Write(std::string_view(chunk, length));
    }
    if (last) return;
  }
}

}  // namespace

void ConsoleWrite(Console& console, std::string_view text, bool end_line) {
  if (!console.stdout_redirected()) {
    WriteToScreen(console, text, end_line);
    return;
  }
  if (console.text_encoding() == platform::TextEncoding::kUtf8) {
    WriteGlyphs(console, text, false, end_line);
    return;
  }
  platform::OutputStream& output = console.standard_output();
  char line[256];
  if (!HoldsLineEnd(text) && text.size() + 2 <= sizeof line) {
    // The common line: one write, without a string of its own. An empty view may
    // hold no pointer at all, which memcpy must not see.
    if (!text.empty()) std::memcpy(line, text.data(), text.size());
    size_t length = text.size();
    if (end_line) {
      line[length++] = '\r';
      line[length++] = '\n';
    }
    if (output.WritesOn(length)) console.RunBeforeOutputWaits();
    output.Write(std::string_view(line, length));
    return;
  }
  // Only the line end ends a line: a CR or LF of the text (bytes of a catalogue
  // row) goes out as a blank, so that each row keeps its own lines.
  std::string bytes(text);
  std::replace_if(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (end_line) bytes += "\r\n";
  if (output.WritesOn(bytes.size())) console.RunBeforeOutputWaits();
  output.Write(bytes);
}

void ConsoleWriteLines(Console& console, std::string_view lines) {
  if (lines.empty()) return;
  if (!console.stdout_redirected()) {
    while (!lines.empty()) {
      size_t end = lines.find("\r\n");
      if (end == std::string_view::npos) end = lines.size();
      WriteToScreen(console, lines.substr(0, end), true);
      lines.remove_prefix(std::min(lines.size(), end + 2));
    }
    return;
  }
  if (console.text_encoding() == platform::TextEncoding::kUtf8) {
    WriteGlyphs(console, lines, true, false);
    return;
  }
  platform::OutputStream& output = console.standard_output();
  if (output.WritesOn(lines.size())) console.RunBeforeOutputWaits();
  output.Write(lines);
}

void ShowPendingOutput(Console& console) {
  // Standard output first: once the screen shows a prompt, what came before it is out.
  console.standard_output().Flush();
  console.display().Flush();
}

std::optional<int> KeyPoll(Console& console) {
  ShowPendingOutput(console);
  return console.poll_keys().ReadKey(0);
}

std::optional<int> TerminalKeyPoll(Console& console) {
  if (console.keys_from_standard_input()) return std::nullopt;
  return console.keyboard().ReadKey(0);
}

int ReadKeyWaiting(Console& console) {
  if (console.screen_not_shown()) return KeyTypedMeanwhile(console);
  ShowPendingOutput(console);
  return console.poll_keys().ReadKey(-1).value_or(platform::keys::kEsc);
}

int KeyTypedMeanwhile(Console& console) {
  // A page goes by in microseconds: looking at the terminal for each would cost
  // more than the page, and no one types faster than this.
  constexpr auto kLookEvery = std::chrono::milliseconds(5);
  const auto now = std::chrono::steady_clock::now();
  if (now - console.keys_looked_at < kLookEvery) return platform::keys::kEnter;
  console.keys_looked_at = now;
  std::optional<int> first;
  while (std::optional<int> key = console.keyboard().ReadKey(0)) {
    if (*key == platform::keys::kEsc) return *key;
    if (!first) first = key;
  }
  return first.value_or(platform::keys::kEnter);
}

void Bell(Console& console) { console.display().Bell(); }

std::string CommandLineTail(Console& console) { return CommandLineTail(console.arguments()); }

std::string CommandLineTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const auto& argument : arguments) {
    if (!tail.empty() || &argument != &arguments.front()) tail += ' ';
    tail += platform::Utf8ToCp437(argument);
  }
  size_t first = tail.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : tail.substr(first);
}

void CloseAllFiles(Console& console) {
  console.RunClosers();
  console.files.CloseAll();
}

void End(Console&, int exit_code) { throw ProgramEnd{exit_code, {}}; }

void EndWithHint(Console&, std::string hint) { throw ProgramEnd{0, std::move(hint)}; }

}  // namespace dorv::console
