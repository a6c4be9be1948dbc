/*
 * Checks how the pieces of a command line become one job with its options, and how the number
 * behind /f becomes a free-space threshold. Both are tables of named cases: ExpectRows gets the
 * function under test and rows holding a name, the input and the expected result. Expected
 * decisions are built from default options with a few fields changed, so an option that changes
 * unasked shows up as a difference. The printers at the top make such a difference readable.
 */
#include "cataloguer/startup/command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "tests/support/table.h"

namespace dorv::cataloguer {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so both overloads stand before it is opened.
void PrintTo(const Job& job, std::ostream* out) {
  // Indexed by the value of the job, so the names must keep the order of Job's enumerators. A job
  // added there needs a name here, or the index runs past the end.
  static const char* const names[] = {"help", "free report", "search", "catalogue"};
  *out << names[static_cast<int>(job)];
}

// The texts are printed in quotes so that an empty one can be told from one made of blanks.
void PrintTo(const Decision& decision, std::ostream* out) {
  const RunOptions& o = decision.options;
  PrintTo(decision.job, out);
  *out << " {NonStop " << o.NonStop << ", FreeMode " << o.FreeMode << ", FreeThreshold " << o.FreeThreshold
       << ", SearchText \"" << o.SearchText << "\", VolumeSearch " << o.VolumeSearch << ", MultiDisk "
       << o.MultiDisk << ", Unattended " << o.Unattended << ", Drive \"" << o.Drive << "\"}";
}

namespace {

using testing::ExpectRows;
using testing::Row;

// A threshold that does not fit 32 bits ends at one of these two limits.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The pieces as start-up leaves them: the unused element 0 first.
Decision InterpretPieces(std::vector<std::string> pieces) {
  // A row's first piece lands at index 1. The vector is taken by value, so the insertion leaves
  // the table's own row as it was.
  pieces.insert(pieces.begin(), std::string());
  return Interpret(pieces);
}

// The decision for a job with the options that set changes from their defaults.
template <typename Set>
Decision Make(Job job, Set set) {
  // Starts from the defaults and lets set change what the case is about. Set runs before this
  // returns, so lambdas that capture their caller's parameters by reference are fine here.
  Decision decision{job, {}};
  set(decision.options);
  return decision;
}
Decision Make(Job job) { return {job, {}}; }

// The report a /f piece asks for. A threshold of -1 stands for every disk.
Decision Free(int32_t threshold, bool non_stop = false) {
  return Make(Job::kFreeReport, [&](RunOptions& o) {
    o.NonStop = non_stop;
    o.FreeMode = true;
    o.FreeThreshold = threshold;
  });
}
// The volume flag is set in each case, so a plain search also expects it to be false.
Decision Search(std::string text, bool volume = false) {
  return Make(Job::kSearch, [&](RunOptions& o) {
    o.SearchText = text;
    o.VolumeSearch = volume;
  });
}

// The pieces are taken in order, and the first one holding /f ends the reading: /n counts before
// it but not after. Otherwise a later drive or search text replaces an earlier one. Help also ends
// the reading, so "foo", "?" keeps the text foo while "?", "foo" never takes it.
TEST(Interpret, ChoosesTheJobAndTheOptions) {
  using Pieces = std::vector<std::string>;
  ExpectRows(InterpretPieces, std::vector<Row<Pieces, Decision>>{
                                  {"no arguments catalogues A:", {""}, Make(Job::kCatalogue)},
                                  {"/free reports every disk", {"/free"}, Free(-1)},
                                  {"/f500k", {"/f500k"}, Free(499999)},
                                  {"piece holding /f anywhere", {"x/fy"}, Free(-1)},
                                  {"/f before /n pauses", {"/f", "/n"}, Free(-1)},
                                  {"/n before /f does not", {"/n", "/f"}, Free(-1, true)},
                                  {"pieces after /f are not looked at", {"/f", "?"}, Free(-1)},
                                  {"search text holding /f reports", {"foo", "a/f2"}, Make(Job::kFreeReport, [](RunOptions& o) {
                                     o.FreeMode = true;
                                     // The number is read from the third byte of the piece on. In
                                     // "a/f2" that is "f2", which does not start with a number, so
                                     // it reads as 0 and becomes -1, not 2.
                                     o.FreeThreshold = -1;
                                     o.SearchText = "foo";
                                   })},
                                  {"volume search", {"/v:disk1"}, Search("disk1", true)},
                                  // "/v:" alone leaves an empty search text behind its flag.
                                  {"/v: alone catalogues", {"/v:"},
                                   Make(Job::kCatalogue, [](RunOptions& o) { o.VolumeSearch = true; })},
                                  {"/v: alone catalogues the named drive", {"c:", "/v:"}, Make(Job::kCatalogue, [](RunOptions& o) {
                                     o.VolumeSearch = true;
                                     o.Drive = "c:";
                                   })},
                                  {"drive, then a search", {"b:", "foo"}, Make(Job::kSearch, [](RunOptions& o) {
                                     // A drive does not choose the job: the search text does, and
                                     // the drive is kept beside it.
                                     o.SearchText = "foo";
                                     o.Drive = "b:";
                                   })},
                                  {"drive and /mul", {"b:", "/mul"}, Make(Job::kCatalogue, [](RunOptions& o) {
                                     o.MultiDisk = true;
                                     o.Drive = "b:";
                                   })},
                                  {"later drive wins", {"c:", "d:\\x"}, Make(Job::kCatalogue, [](RunOptions& o) { o.Drive = "d:"; })},
                                  {"second byte : is a drive", {"a:foo"}, Make(Job::kCatalogue, [](RunOptions& o) { o.Drive = "a:"; })},
                                  {"search, then help", {"foo", "?"}, Make(Job::kHelp, [](RunOptions& o) { o.SearchText = "foo"; })},
                                  {"help, then a search", {"?", "foo"}, Make(Job::kHelp)},
                                  {"/? is help", {"/?"}, Make(Job::kHelp)},
                                  {"later search wins", {"foo", "bar"}, Search("bar")},
                                  {"later plain search ends volume search", {"/v:x", "foo"}, Search("foo")},
                                  {"/n after the search still counts", {"foo", "/n"}, Make(Job::kSearch, [](RunOptions& o) {
                                     // A search text does not end the reading as /f does, so an /n
                                     // after it still takes effect.
                                     o.SearchText = "foo";
                                     o.NonStop = true;
                                   })},
                                  {"/nx is a search text", {"/nx"}, Search("/nx")},
                                  {"/mulx is a search text", {"/mulx"}, Search("/mulx")},
                                  {"/y catalogues without stopping", {"b:", "/y"}, Make(Job::kCatalogue, [](RunOptions& o) {
                                     // Unattended brings in MultiDisk and NonStop when the job
                                     // turns out to be cataloguing. In the search and report cases
                                     // below, the same /y sets Unattended alone.
                                     o.Unattended = o.MultiDisk = o.NonStop = true;
                                     o.Drive = "b:";
                                   })},
                                  {"/y is never a search text", {"foo", "/y"}, Make(Job::kSearch, [](RunOptions& o) {
                                     o.SearchText = "foo";
                                     o.Unattended = true;
                                   })},
                                  {"/y keeps a report's pages", {"/y", "/free"}, Make(Job::kFreeReport, [](RunOptions& o) {
                                     // The /y comes first and the job is chosen after it, yet
                                     // NonStop stays false. The extra settings therefore depend on
                                     // the job finally chosen, not on the moment /y is read.
                                     o.Unattended = true;
                                     o.FreeMode = true;
                                     o.FreeThreshold = -1;
                                   })},
                                  {"/yes is a search text", {"/yes"}, Search("/yes")},
                                  {"everything", {"."}, Search(".")},
                                  {"empty pieces change nothing", {"", "foo", "", ""}, Search("foo")},
                              });
}

// The number is rounded first, halves going to the even neighbour, and scaled after that. A final
// k or m multiplies by 1000 or 1000000 and takes 1 off: 1.5m rounds to 2 and gives 1999999, and 0k
// gives 0 - 1 = -1. Without a multiplier, 0 becomes -1, the value for every disk, while other
// negative numbers stay as they are.
TEST(FreeThresholdOf, ReadsRoundsAndScales) {
  ExpectRows(FreeThresholdOf, std::vector<Row<std::string, int32_t>>{
                                  {"bare /f is every disk", "/f", -1},
                                  {"no number reads as 0", "/free", -1},
                                  {"0 is every disk", "/f0", -1},
                                  {"plain number", "/f12345", 12345},
                                  {"negative", "/f-5", -5},
                                  {"plus sign", "/f+7", 7},
                                  {"k", "/f500k", 499999},
                                  {"m", "/f2m", 1999999},
                                  {"fraction rounded before m", "/f1.5m", 1999999},
                                  {"half to even", "/f2.5", 2},
                                  {"half to even upwards", "/f3.5", 4},
                                  {"half rounds to 0", "/f.5", -1},
                                  {"0k is -1", "/f0k", -1},
                                  {"k alone", "/fk", -1},
                                  {"k not last is no multiplier", "/f12k3", 12},
                                  {"e exponent", "/f1e5", 100000},
                                  {"d exponent", "/f1d3", 1000},
                                  {"exponent and k", "/f1e3k", 999999},
                                  {"exponent without digits", "/f7e", 7},
                                  {"tiny exponent reads as 0", "/f1e-400", -1},
                                  {"read from the third byte on", "ab/f", -1},
                                  {"fits after k", "/f2147483k", 2147482999},
                              });
}

// A value that does not fit 32 bits, once rounded or once scaled, saturates.
TEST(FreeThresholdOf, SaturatesInsteadOfWrapping) {
  // The limit is checked after each step. 2147483647.5 rounds to the even 2147483648, one too
  // many, and is held at the maximum. 2147484k fits before scaling, but 2147483999 does not;
  // wrapped to 32 bits it would turn into -2147483297, a negative threshold. An exponent beyond a
  // double's range has to count as huge and not as an unreadable number, which would give -1.
  ExpectRows(FreeThresholdOf, std::vector<Row<std::string, int32_t>>{
                                  {"m overflows", "/f3000m", kMax},
                                  {"k overflows", "/f2147484k", kMax},
                                  {"negative m overflows", "/f-3000m", kMin},
                                  {"too many digits", "/f99999999999", kMax},
                                  {"too many negative digits", "/f-99999999999", kMin},
                                  {"rounding past the limit", "/f2147483647.5", kMax},
                                  {"huge exponent", "/f1e30", kMax},
                                  {"exponent beyond a double", "/f1e400", kMax},
                                  {"negative huge exponent", "/f-1e30", kMin},
                                  {"largest value kept", "/f2147483647", kMax},
                                  {"smallest value kept", "/f-2147483648", kMin},
                              });
}

}  // namespace
}  // namespace dorv::cataloguer
