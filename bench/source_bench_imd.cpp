// The real "dorv /y" over a 1.44M disk kept as an IMD image (its root and
// DESCRIPT.ION read, its rows filed), a whole process per run, against libdsk's
// own dsktrans turning the same image into a raw one in /dev/shm. Seven runs of
// each, interleaved; medians; LC_ALL=C. Prints imd_ms, dsktrans_ms, imd_ratio
// and whether the ratio holds its goal (at most 1.0); exits 0 whatever it says.
//
//   source_bench_imd [--runs N]
//
// The work directory (the image, the catalogue) is in /dev/shm, as the peer's
// output is, so that neither pays for a disk.
#include <sys/wait.h>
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
namespace fs = std::filesystem;

constexpr int kFiles = 120;

void MustRun(const std::vector<std::string>& argv) {
  testing::ProgramOptions options;
  options.environment = testing::EnvironmentWith({"MTOOLS_SKIP_CHECK=1", "TZ=UTC", "LC_ALL=C"});
  options.capture_stderr = true;
  auto result = testing::RunProgram(argv, options);
  if (result.status != 0) bench::Die(argv[0] + " failed: " + result.output);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bench::TimedRun Timed(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      const std::string& work) {
  auto run = bench::TimeProgram(argv, environment, work + "/out", work + "/err");
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    bench::Die(argv[0] + " failed: " + bench::ReadWhole(work + "/err"));
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      bench::Die("usage: source_bench_imd [--runs N]");
    }
  }
  std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()) +
                        "/source_bench_imd.XXXXXX";
  if (!::mkdtemp(pattern.data())) bench::Die("cannot make a work directory");
  const std::string work = pattern;

  // The disk: files in the root, each described (a row each, and the free space).
  const std::string raw = work + "/disk.img";
  MustRun({"mkfs.fat", "-C", "-n", "BENCH", raw, "1440"});
  std::string descriptions;
  std::vector<std::string> copy = {"mcopy", "-i", raw};
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".TXT";
    std::ofstream(work + "/" + name) << std::string(static_cast<size_t>(500 + 37 * i), 'a' + static_cast<char>(i % 26));
    descriptions += name + " The description of file number " + std::to_string(i) + "\r\n";
    copy.push_back(work + "/" + name);
  }
  std::ofstream(work + "/DESCRIPT.ION") << descriptions;
  copy.push_back(work + "/DESCRIPT.ION");
  copy.push_back("::");
  MustRun(copy);
  const std::string imd = work + "/disk.imd";
  MustRun({"dsktrans", "-itype", "raw", "-otype", "imd", raw, imd});

  // An empty catalogue to copy for each run, made by dorv itself over an empty folder.
  fs::create_directory(work + "/seed");
  fs::create_directory(work + "/home");
  Timed({DORV_PROGRAM, "/y"}, testing::EnvironmentWith({"DORV_HOME=" + work + "/home", "DORV_DRIVE_A=" + work + "/seed", "LC_ALL=C"}), work);
  const std::string catalogue = work + "/home/dorv-db2.mdb";
  if (!fs::exists(catalogue)) bench::Die("dorv made no catalogue");

  const std::string run_home = work + "/run";
  const auto dorv_environment =
      testing::EnvironmentWith({"DORV_HOME=" + run_home, "DORV_DRIVE_A=" + imd, "LC_ALL=C"});
  const auto peer_environment = testing::EnvironmentWith({"LC_ALL=C"});
  const std::string peer_out = work + "/peer.raw";
  const std::string dsktrans = testing::LocateProgram("dsktrans");
  std::vector<double> dorv_ms, peer_ms;
  for (int i = 0; i <= runs; ++i) {  // the first of each untimed
    fs::remove_all(run_home);
    fs::create_directory(run_home);
    fs::copy_file(catalogue, run_home + "/dorv-db2.mdb");
    auto dorv = Timed({DORV_PROGRAM, "/y"}, dorv_environment, work);
    if (bench::ReadWhole(work + "/out").find(std::to_string(kFiles + 1) + " rows") == std::string::npos) {
      bench::Die("dorv did not file the disk: " + bench::ReadWhole(work + "/out"));
    }
    fs::remove(peer_out);
    auto peer = Timed({dsktrans, "-itype", "imd", "-otype", "raw", imd, peer_out}, peer_environment, work);
    if (fs::file_size(peer_out) != fs::file_size(raw)) bench::Die("dsktrans wrote a disk of another size");
    if (i == 0) continue;
    dorv_ms.push_back(dorv.ms);
    peer_ms.push_back(peer.ms);
  }
  fs::remove_all(work);

  const double dorv_median = Median(dorv_ms), peer_median = Median(peer_ms);
  const double ratio = dorv_median / peer_median;
  std::printf("imd_ms: %.2f\n", dorv_median);
  std::printf("dsktrans_ms: %.2f\n", peer_median);
  std::printf("imd_ratio: %.2f\n", ratio);
  bench::Goals goals;
  goals.Check("imd_ratio", ratio <= 1.0);
  return 0;
}
