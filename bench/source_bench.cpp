// Sources that are not plain images, timed as a user meets them: whole processes,
// medians of 7 interleaved runs, LC_ALL=C.
//   zip_ratio: dorv /y reading the root and DESCRIPT.ION of a zipped 1.44M image
//              into an empty catalogue, against unzip -p of the same archive;
//   startup_ratio: a search on an empty catalogue, against sqlite3 answering
//              SELECT 1 on an empty database.
// Prints "name: value" lines and whether each goal holds; exits 0 whatever the
// figures, 1 when a run fails.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/timed_run.h"

namespace dorv {
namespace {

constexpr int kRuns = 7;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) bench::Die("failed: " + command);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Work {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string output;
};

double Timed(const Work& work, const std::string& errors) {
  bench::TimedRun run = bench::TimeProgram(work.argv, work.environment, work.output, errors);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    bench::Die(work.argv[0] + " failed: " + bench::ReadWhole(errors));
  }
  return run.ms;
}

}  // namespace
}  // namespace dorv

int main(int argc, char** argv) {
  using namespace dorv;
  if (argc >= 2 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  bench::BenchOptions options = bench::ParseOptions(argc, argv);
  const std::string dir = options.directory + "/dorv-source-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/files");
  const std::string image = dir + "/disk.img", zip = dir + "/disk.zip";
  // A floppy as a collector keeps it: some files, their descriptions, most of it data.
  Run("mkfs.fat -C -n BENCHDISK " + image + " 1440 >/dev/null");
  std::string descriptions;
  for (int k = 0; k < 40; ++k) {
    const std::string name = "FILE" + std::to_string(k) + ".DAT";
    Run("head -c " + std::to_string(20000 + k * 500) + " /dev/urandom > " + dir + "/files/" + name);
    descriptions += name + " The file numbered " + std::to_string(k) + "\r\n";
  }
  std::FILE* desc = std::fopen((dir + "/files/DESCRIPT.ION").c_str(), "wb");
  std::fwrite(descriptions.data(), 1, descriptions.size(), desc);
  std::fclose(desc);
  Run("mcopy -i " + image + " " + dir + "/files/* ::/");
  Run("cd " + dir + " && zip -q disk.zip disk.img");

  // An empty catalogue, made by a first search, copied fresh for each cataloguing run.
  const std::string empty_home = dir + "/empty-home", home = dir + "/home";
  std::filesystem::create_directories(empty_home);
  const std::vector<std::string> base = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  const Work search{{DORV_PROGRAM, "nothing"}, with({"DORV_HOME=" + empty_home}), dir + "/search.out"};
  Timed(search, dir + "/search.err");
  const std::string catalogue = empty_home + "/dorv-db2.mdb";
  if (!std::filesystem::exists(catalogue)) bench::Die("the first search made no catalogue");
  const std::string empty_db = dir + "/empty.db";
  Run("sqlite3 " + empty_db + " 'SELECT 1' >/dev/null");

  const Work catalogue_zip{{DORV_PROGRAM, "/y"}, with({"DORV_HOME=" + home, "DORV_DRIVE_A=" + zip}), dir + "/y.out"};
  const Work unzip{{"/usr/bin/unzip", "-p", zip}, base, "/dev/null"};
  const Work sqlite{{"/usr/bin/sqlite3", empty_db, "SELECT 1"}, base, dir + "/sqlite.out"};

  std::vector<double> dorv_zip, peer_zip, dorv_search, peer_search;
  for (int run = 0; run < kRuns; ++run) {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    bench::CopyAndWarm(catalogue, home + "/dorv-db2.mdb");
    dorv_zip.push_back(Timed(catalogue_zip, dir + "/y.err"));
    if (bench::ReadWhole(dir + "/y.out").find("BENCHDISK") == std::string::npos) {
      bench::Die("dorv /y did not catalogue the zipped disk: " + bench::ReadWhole(dir + "/y.out"));
    }
    peer_zip.push_back(Timed(unzip, dir + "/unzip.err"));
    dorv_search.push_back(Timed(search, dir + "/search.err"));
    peer_search.push_back(Timed(sqlite, dir + "/sqlite.err"));
  }
  const double zip_ratio = Median(dorv_zip) / Median(peer_zip);
  const double startup_ratio = Median(dorv_search) / Median(peer_search);
  std::printf("zip_dorv_ms: %.2f\n", Median(dorv_zip));
  std::printf("zip_unzip_ms: %.2f\n", Median(peer_zip));
  std::printf("zip_ratio: %.3f\n", zip_ratio);
  std::printf("startup_dorv_ms: %.2f\n", Median(dorv_search));
  std::printf("startup_sqlite3_ms: %.2f\n", Median(peer_search));
  std::printf("startup_ratio: %.3f\n", startup_ratio);
  bench::Goals goals;
  goals.Check("zip_ratio_at_most_1.5", zip_ratio <= 1.5);
  goals.Check("startup_ratio_at_most_2", startup_ratio <= 2.0);
  std::printf("goals: %d of %d hold\n", goals.held, goals.total);
  std::filesystem::remove_all(dir);
  return 0;
}
