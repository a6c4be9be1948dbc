// A long listing's plain lines on their way to a redirected standard output: a
// million 80-byte lines, a few bytes of each above 7Fh, written as the listing
// writes them (ConsoleWriteLines, 21 lines at a time), as the bytes themselves
// and as UTF-8 glyphs, into the output's buffer and on to /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "platform/display.h"
#include "platform/key_input.h"
#include "platform/output_stream.h"

namespace {

std::string Page() {
  std::string page;
  for (int line = 0; line < 21; ++line) {
    std::string text = "DISK" + std::to_string(line) + "       CAF\x82~1  .TXT  3-07-94 13:05 Men\x81 f\x81r das Caf\x82";
    text.resize(80, ' ');
    page += text + "\r\n";
  }
  return page;
}

void WriteMillionLines(benchmark::State& state, dorv::platform::TextEncoding encoding) {
  dorv::platform::Display display;
  dorv::platform::ScriptedKeyInput keys;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  dorv::platform::FileDescriptorOutput output(null);
  dorv::console::ConsoleParts parts;
  parts.display = &display;
  parts.keyboard = &keys;
  parts.standard_output = &output;
  parts.stdout_redirected = true;
  parts.text_encoding = encoding;
  dorv::console::Console console(std::move(parts));
  const std::string page = Page();
  constexpr int kPages = 1'000'000 / 21;
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) dorv::console::ConsoleWriteLines(console, page);
    output.Flush();
  }
  ::close(null);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()) * kPages);
}

BENCHMARK_CAPTURE(WriteMillionLines, bytes, dorv::platform::TextEncoding::kCodePage437)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteMillionLines, utf8, dorv::platform::TextEncoding::kUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
