// The real "dorv /y" cataloguing a CD image, a whole process per run: a 700 MB
// ISO against a small one made from the same root, so that what the big one costs
// beyond the small one is what its size costs.
//
//   source_bench_iso [--runs N] [--dir DIRECTORY] [--megabytes N]
//
// The images are made by genisoimage from files that are sparse on the host, in a
// work directory under --dir ($TMPDIR or /var/tmp) removed at the end. Each image
// is catalogued once untimed, then --runs times (7) each, interleaved, into a
// catalogue that does not exist yet; every time is a median, LC_ALL=C throughout.
// Prints "name: value" lines and whether the goal holds; exits 0 whatever it says.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/timed_run.h"
#include "tests/support/run_program.h"

namespace {

using namespace dorv;
using bench::Die;
namespace fs = std::filesystem;

struct Options {
  int runs = 7;
  int megabytes = 700;
  std::string directory;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  const char* tmpdir = std::getenv("TMPDIR");
  options.directory = tmpdir && *tmpdir ? tmpdir : "/var/tmp";
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool has_value = i + 1 < argc;
    if (argument == "--runs" && has_value) {
      options.runs = std::atoi(argv[++i]);
    } else if (argument == "--megabytes" && has_value) {
      options.megabytes = std::atoi(argv[++i]);
    } else if (argument == "--dir" && has_value) {
      options.directory = argv[++i];
    } else {
      bad = true;
    }
  }
  if (bad || options.runs < 1 || options.megabytes < 1 || options.megabytes > 4000) {
    Die("usage: source_bench_iso [--runs N] [--dir DIRECTORY] [--megabytes N]");
  }
  return options;
}

void Run(const std::vector<std::string>& argv) {
  testing::ProgramOptions options;
  options.capture_stderr = true;
  testing::ProgramResult result = testing::RunProgram(argv, options);
  if (result.status != 0) Die(argv[0] + " failed: " + result.output);
}

// A CD's root as a collector's would be: a few dozen files and folders with long
// names and descriptions; the big image adds large files that fill it.
void MakeRoot(const std::string& root, uint64_t fill_bytes) {
  fs::create_directories(root + "/Program Files/Setup");
  std::ofstream descriptions(root + "/DESCRIPT.ION", std::ios::binary);
  for (int i = 0; i < 40; ++i) {
    std::string name = "Document number " + std::to_string(i) + ".txt";
    std::ofstream(root + "/" + name) << "text of document " << i << "\r\n";
    descriptions << '"' << name << "\" Document " << i << "\r\n";
  }
  constexpr uint64_t kPiece = 100ull << 20;
  for (int piece = 0; fill_bytes > 0; ++piece) {
    const uint64_t size = std::min(fill_bytes, kPiece);
    const std::string name = root + "/Program Files/Setup/data" + std::to_string(piece) + ".cab";
    std::ofstream(name).close();
    fs::resize_file(name, size);
    fill_bytes -= size;
  }
  std::ofstream(root + "/Program Files/Setup/setup.exe") << "MZ";
}

std::string MakeIso(const std::string& work, const std::string& name, uint64_t fill_bytes) {
  const std::string root = work + "/" + name;
  MakeRoot(root, fill_bytes);
  const std::string iso = work + "/" + name + ".iso";
  Run({"genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-R", "-V", "BENCH CD", "-o", iso, root});
  fs::remove_all(root);
  return iso;
}

double TimeDorv(const std::string& work, const std::string& iso, const std::vector<std::string>& base) {
  const std::string home = work + "/home";
  fs::remove_all(home);
  fs::create_directories(home);
  std::vector<std::string> environment = base;
  environment.push_back("DORV_HOME=" + home);
  environment.push_back("DORV_DRIVE_A=" + iso);
  bench::TimedRun run = bench::TimeProgram({DORV_PROGRAM, "/y"}, environment, home + "/out", home + "/errors");
  if (run.status != 0) Die("dorv /y over " + iso + " ended with status " + std::to_string(run.status));
  if (bench::ReadWhole(home + "/out").find("1 catalogued") == std::string::npos) {
    Die("dorv /y did not catalogue " + iso + ": " + bench::ReadWhole(home + "/out"));
  }
  return run.ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  Options options = ParseOptions(argc, argv);
  std::string pattern = options.directory + "/dorv-iso-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) Die("cannot make a directory in " + options.directory);
  const std::string work = pattern;
  const std::vector<std::string> environment = testing::EnvironmentWith({"LC_ALL=C", "TZ=UTC"});

  const std::string big = MakeIso(work, "big", uint64_t(options.megabytes) << 20);
  const std::string small = MakeIso(work, "small", 0);
  std::printf("directory: %s\n", work.c_str());
  std::printf("runs: %d\n", options.runs);
  std::printf("iso_bytes: %lld\n", static_cast<long long>(fs::file_size(big)));
  std::printf("small_iso_bytes: %lld\n", static_cast<long long>(fs::file_size(small)));

  TimeDorv(work, big, environment);
  TimeDorv(work, small, environment);
  std::vector<double> big_ms, small_ms;
  for (int run = 0; run < options.runs; ++run) {
    big_ms.push_back(TimeDorv(work, big, environment));
    small_ms.push_back(TimeDorv(work, small, environment));
  }
  fs::remove_all(work);
  const double iso_ms = Median(big_ms);
  std::printf("iso_ms: %.2f\n", iso_ms);
  std::printf("small_iso_ms: %.2f\n", Median(small_ms));
  bench::Goals goals;
  goals.Check("iso_ms_at_most_50", iso_ms <= 50.0);
  return 0;
}
