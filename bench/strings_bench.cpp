// The search listing tests every catalogue row with InStrWild: a million rows of
// a 200-byte description, searched for a text that few of them hold.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/strings.h"

namespace {

// Three copies of the 70-byte sentence make 210 bytes, cut to 200. The digit at `i % 200` varies
// the rows: row 1234 gets '4' at offset 34.
std::vector<std::string> Rows(size_t count) {
  std::vector<std::string> rows;
  rows.reserve(count);
  const std::string words = "Letters to the bank, tax papers 1991 and a Draft of the annual report ";
  for (size_t i = 0; i < count; ++i) {
    std::string row;
    while (row.size() < 200) row += words;
    row.resize(200);
    row[i % 200] = static_cast<char>('0' + i % 10);
    // Overwrites six bytes with six, so the row stays 200 long; a million rows hold 1,000 of
    // these.
    if (i % 1000 == 0) row.replace(150, 6, "README");
    rows.push_back(std::move(row));
  }
  return rows;
}

void SearchMillionRows(benchmark::State& state, const char* pattern) {
  // Built on the first call and shared by the later benchmarks, outside the timed loop.
  static const std::vector<std::string> rows = Rows(1'000'000);
  for (auto _ : state) {
    int hits = 0;
    for (const auto& row : rows) hits += dorv::console::InStrWild(1, row, pattern) > 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}

BENCHMARK_CAPTURE(SearchMillionRows, letters, "readme")->Unit(benchmark::kMillisecond);
// No row holds "1992": the sentence's final '1' sits at offsets 35, 105 and 175, where the digit
// written is '5'.
BENCHMARK_CAPTURE(SearchMillionRows, common_letter_first, "tax?papers 1992")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchMillionRows, digits, "1992")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchMillionRows, wildcard_first, "?eadme")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
