// How long the directory reading of one disk takes next to the host's own tools:
// FileCount plus ReadDirEntries in a fresh process each run, warm cache, medians
// compared. A FAT32 image with one directory of 10,000 files against mdir -a
// (mdir_ratio at most 0.5), and a host folder of the same 10,000 files, read as
// a host-directory drive, against ls -l --time-style=+%D (hostdir_ratio at most 2).
// And the free count of a 1 GB sparse FAT32 image with 512-byte clusters (an 8 MB
// FAT), mounted and counted in a fresh process, against dd reading the same FAT
// bytes with a 1 MB buffer (fatcount_ratio at most 1.5). Prints "name: value" lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat_volume.h"
#include "tests/support/run_program.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRuns = 31;

using dorv::testing::LocateProgram;
using dorv::testing::ProgramResult;

// Runs argv with extra environment variables, in the C locale as every peer; its
// output is kept or discarded.
ProgramResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
                  bool keep_output) {
  dorv::testing::ProgramOptions options;
  std::vector<std::string> variables = extra_environment;
  variables.push_back("LC_ALL=C");
  options.environment = dorv::testing::EnvironmentWith(variables);
  options.capture_stdout = keep_output;
  return dorv::testing::RunProgram(argv, options);
}

double TimedMs(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  auto start = std::chrono::steady_clock::now();
  ProgramResult result = Run(argv, environment, false);
  auto end = std::chrono::steady_clock::now();
  if (result.status != 0) {
    std::fprintf(stderr, "dir_bench: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Sibling(const std::string& name) {
  char self[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
  if (n <= 0) return name;
  return (std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path() / name).string();
}

struct FatCount {
  std::vector<std::string> count;  // the lister's free count
  std::vector<std::string> dd;     // dd over the FAT bytes the count reads
  uint32_t free_clusters = 0;      // on the empty volume
};

// A 1 GB sparse file made a FAT32 volume, and the two commands that read its FAT.
std::optional<FatCount> MakeFatCount(const std::string& image, const std::vector<std::string>& lister) {
  std::ofstream(image).close();
  std::filesystem::resize_file(image, uint64_t{1} << 30);
  if (Run({LocateProgram("mkfs.fat"), "-F", "32", "-s", "1", image}, {}, false).status != 0) return std::nullopt;
  std::vector<uint8_t> boot(512);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 512);
  auto g = dorv::platform::ParseBootSector(boot);
  if (!g) return std::nullopt;
  const uint64_t start = (g->reserved_sectors + uint64_t{g->active_fat} * g->sectors_per_fat) * g->bytes_per_sector;
  const uint64_t bytes = ((uint64_t{g->cluster_count} + 2) * 4 + g->bytes_per_sector - 1) / g->bytes_per_sector *
                         g->bytes_per_sector;
  FatCount fat;
  fat.count = {lister[0], "--free", image};
  fat.dd = {LocateProgram("dd"), "if=" + image, "of=/dev/null", "bs=1M", "iflag=skip_bytes,count_bytes",
            "skip=" + std::to_string(start), "count=" + std::to_string(bytes), "status=none"};
  fat.free_clusters = g->cluster_count - 1;  // all but the root directory's
  return fat;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dir-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string dir = pattern;
  const std::string image = dir + "/fat32_10000_files.img";
  const std::vector<std::string> tools_environment = {"MTOOLS_SKIP_CHECK=1", "TZ=UTC"};

  if (Run({LocateProgram("mkfs.fat"), "-C", "-F", "32", image, "131072"}, {}, false).status != 0) {
    std::fprintf(stderr, "dir_bench: mkfs.fat failed\n");
    return 1;
  }
  std::filesystem::create_directory(dir + "/files");
  std::vector<std::string> copy = {LocateProgram("mcopy"), "-i", image};
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.TXT", i);
    std::string path = dir + "/files/" + name;
    std::ofstream(path) << i;
    copy.push_back(path);
  }
  copy.push_back("::");
  if (Run(copy, tools_environment, false).status != 0) {
    std::fprintf(stderr, "dir_bench: mcopy failed\n");
    return 1;
  }

  const std::vector<std::string> lister = {Sibling("dir_bench_lister"), "A:*.*"};
  const std::vector<std::string> image_drive = {"DORV_DRIVE_A=" + image};
  const std::vector<std::string> folder_drive = {"DORV_DRIVE_A=" + dir + "/files"};
  const std::vector<std::string> mdir = {LocateProgram("mdir"), "-a", "-i", image, "::"};
  const std::vector<std::string> ls = {LocateProgram("ls"), "-l", "--time-style=+%D", dir + "/files"};
  for (const auto& drive : {image_drive, folder_drive}) {
    ProgramResult check = Run(lister, drive, true);
    if (check.status != 0 || check.output.rfind(std::to_string(kFiles) + " files", 0) != 0) {
      std::fprintf(stderr, "dir_bench: the lister saw %s over %s", check.output.c_str(), drive[0].c_str());
      return 1;
    }
  }
  auto fat = MakeFatCount(dir + "/fat32_1g_sparse.img", lister);
  if (!fat) {
    std::fprintf(stderr, "dir_bench: the 1 GB FAT32 image could not be made\n");
    return 1;
  }
  ProgramResult counted = Run(fat->count, {}, true);
  if (counted.status != 0 || counted.output != std::to_string(fat->free_clusters) + " free clusters\n") {
    std::fprintf(stderr, "dir_bench: the count gave %s", counted.output.c_str());
    return 1;
  }
  // Warm the cache and the programs.
  TimedMs(lister, image_drive);
  TimedMs(mdir, tools_environment);
  TimedMs(lister, folder_drive);
  TimedMs(ls, {});
  TimedMs(fat->count, {});
  TimedMs(fat->dd, {});

  std::vector<double> dorv_ms, mdir_ms, hostdir_ms, ls_ms, count_ms, dd_ms;
  for (int run = 0; run < kRuns; ++run) {
    dorv_ms.push_back(TimedMs(lister, image_drive));
    mdir_ms.push_back(TimedMs(mdir, tools_environment));
    hostdir_ms.push_back(TimedMs(lister, folder_drive));
    ls_ms.push_back(TimedMs(ls, {}));
  }
  // A loop of their own: between the listings, the lister's start-up varies far more than dd's.
  for (int run = 0; run < kRuns; ++run) {
    count_ms.push_back(TimedMs(fat->count, {}));
    dd_ms.push_back(TimedMs(fat->dd, {}));
  }
  const double dorv_median = Median(dorv_ms);
  const double mdir_median = Median(mdir_ms);
  const double hostdir_median = Median(hostdir_ms);
  const double ls_median = Median(ls_ms);
  const double count_median = Median(count_ms);
  const double dd_median = Median(dd_ms);
  std::printf("files: %d\n", kFiles);
  std::printf("runs: %d\n", kRuns);
  std::printf("dorv_median_ms: %.3f\n", dorv_median);
  std::printf("mdir_median_ms: %.3f\n", mdir_median);
  std::printf("mdir_ratio: %.3f\n", dorv_median / mdir_median);
  std::printf("hostdir_median_ms: %.3f\n", hostdir_median);
  std::printf("ls_median_ms: %.3f\n", ls_median);
  std::printf("hostdir_ratio: %.3f\n", hostdir_median / ls_median);
  std::printf("fatcount_clusters: %u\n", fat->free_clusters + 1);
  std::printf("fatcount_median_ms: %.3f\n", count_median);
  std::printf("dd_median_ms: %.3f\n", dd_median);
  std::printf("fatcount_ratio: %.3f\n", count_median / dd_median);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return dorv_median / mdir_median <= 0.5 && hostdir_median / ls_median <= 2 && count_median / dd_median <= 1.5 ? 0 : 1;
}
