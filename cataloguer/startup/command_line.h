// The command line walked into RunOptions and one of four jobs. Interpreting is a
// pure function of the pieces, so the choice can be tested without running a job.
#pragma once

#include <string>
#include <vector>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

enum class Job { kHelp, kFreeReport, kSearch, kCatalogue };

struct Decision {
  Job job = Job::kCatalogue;
  RunOptions options;  // as they stand when the job starts
  bool operator==(const Decision&) const = default;
};

// arguments: the pieces with the unused element 0 first.
Decision Interpret(const std::vector<std::string>& arguments, RunOptions options = {});

// The threshold of a piece holding "/f": the number from its third character,
// rounded half to even, times 1000 or 1000000 less 1 for a last "k" or "m", every
// step saturating at the 32-bit limits; 0 and the bare "/f" give -1.
int32_t FreeThresholdOf(const std::string& piece);

}  // namespace dorv::cataloguer
