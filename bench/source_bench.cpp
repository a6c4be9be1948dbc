// Sources that are not plain images, timed as a user meets them: whole processes,
// medians of 7 interleaved runs, LC_ALL=C.
//   zip_ratio: dorv /y reading the root and DESCRIPT.ION of a zipped 1.44M image
//              into an empty catalogue, against unzip -p of the same archive;
//   imd_ratio: dorv /y over a 1.44M disk of 120 described files kept as an IMD
//              image, against dsktrans turning it into a raw image, both in /dev/shm;
//   iso_ms:    dorv /y over a 700 MB CD image (small_iso_ms: a small one of the
//              same root, to show that the size costs nothing);
//   startup_ratio: a search on an empty catalogue, against sqlite3 answering
//              SELECT 1 on an empty database.
// Prints "name: value" lines and whether each goal holds; exits 0 whatever the
// figures, 1 when a run fails.
//
//   source_bench [--dir DIRECTORY] [--megabytes N]
//
// The work directory is under --dir ($TMPDIR or /var/tmp), the IMD's under
// /dev/shm when there is one; both are removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/timed_run.h"
#include "tests/support/run_program.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using bench::Die;

constexpr int kRuns = 7;

struct Options {
  int megabytes = 700;
  std::string directory;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.directory = bench::DefaultWorkDirectory();
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool has_value = i + 1 < argc;
    if (argument == "--megabytes" && has_value) {
      options.megabytes = std::atoi(argv[++i]);
    } else if (argument == "--dir" && has_value) {
      options.directory = argv[++i];
    } else {
      bad = true;
    }
  }
  if (bad || options.megabytes < 1 || options.megabytes > 4000) {
    Die("usage: source_bench [--dir DIRECTORY] [--megabytes N]");
  }
  return options;
}

void MustRun(const std::vector<std::string>& argv) {
  testing::ProgramOptions options;
  options.environment = testing::EnvironmentWith({"MTOOLS_SKIP_CHECK=1", "TZ=UTC", "LC_ALL=C"});
  options.capture_stderr = true;
  testing::ProgramResult result = testing::RunProgram(argv, options);
  if (result.status != 0) Die(argv[0] + " failed: " + result.output);
}

struct Work {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string output;
  std::string errors;
  std::string expect;  // in the output, when not empty
};

double Timed(const Work& work) {
  bench::TimedRun run = bench::TimeProgram(work.argv, work.environment, work.output, work.errors);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    Die(work.argv[0] + " failed: " + bench::ReadWhole(work.errors));
  }
  if (!work.expect.empty() && bench::ReadWhole(work.output).find(work.expect) == std::string::npos) {
    Die(work.argv[0] + " did not give \"" + work.expect + "\": " + bench::ReadWhole(work.output));
  }
  return run.ms;
}

std::string MakeDirectory(const std::string& pattern) {
  std::string path = pattern;
  if (!::mkdtemp(path.data())) Die("cannot make " + pattern);
  return path;
}

// A floppy as a collector keeps it: files, each described, most of it data.
void FillFloppy(const std::string& dir, const std::string& image, const std::string& label, int files,
                int first_bytes, int step) {
  fs::create_directories(dir + "/files");
  MustRun({"mkfs.fat", "-C", "-n", label, image, "1440"});
  std::string descriptions;
  for (int k = 0; k < files; ++k) {
    const std::string name = "FILE" + std::to_string(k) + ".DAT";
    MustRun({"sh", "-c", "head -c " + std::to_string(first_bytes + k * step) + " /dev/urandom > '" + dir + "/files/" + name + "'"});
    descriptions += name + " The file numbered " + std::to_string(k) + "\r\n";
  }
  std::ofstream(dir + "/files/DESCRIPT.ION", std::ios::binary) << descriptions;
  MustRun({"sh", "-c", "mcopy -i '" + image + "' '" + dir + "'/files/* ::/"});
  fs::remove_all(dir + "/files");
}

// A CD's root: a few dozen files and folders with long names and descriptions;
// the big image adds large files, sparse on the host, that fill it.
std::string MakeIso(const std::string& work, const std::string& name, uint64_t fill_bytes) {
  const std::string root = work + "/" + name;
  fs::create_directories(root + "/Program Files/Setup");
  {
    std::ofstream descriptions(root + "/DESCRIPT.ION", std::ios::binary);
    for (int i = 0; i < 40; ++i) {
      std::string file = "Document number " + std::to_string(i) + ".txt";
      std::ofstream(root + "/" + file) << "text of document " << i << "\r\n";
      descriptions << '"' << file << "\" Document " << i << "\r\n";
    }
  }
  constexpr uint64_t kPiece = 100ull << 20;
  for (int piece = 0; fill_bytes > 0; ++piece) {
    const uint64_t size = std::min(fill_bytes, kPiece);
    const std::string data = root + "/Program Files/Setup/data" + std::to_string(piece) + ".cab";
    std::ofstream(data).close();
    fs::resize_file(data, size);
    fill_bytes -= size;
  }
  std::ofstream(root + "/Program Files/Setup/setup.exe") << "MZ";
  const std::string iso = work + "/" + name + ".iso";
  MustRun({"genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-R", "-V", "BENCH CD", "-o", iso, root});
  fs::remove_all(root);
  return iso;
}

}  // namespace
}  // namespace dorv

int main(int argc, char** argv) {
  using namespace dorv;
  if (argc >= 2 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  const Options options = ParseOptions(argc, argv);
  const std::string dir = MakeDirectory(options.directory + "/dorv-source-bench-XXXXXX");
  const std::string shm =
      MakeDirectory((fs::is_directory("/dev/shm") ? std::string("/dev/shm") : dir) + "/dorv-source-bench-imd-XXXXXX");

  const std::vector<std::string> base = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };

  // The sources.
  const std::string zip_image = dir + "/disk.img", zip = dir + "/disk.zip";
  FillFloppy(dir, zip_image, "BENCHDISK", 40, 20000, 500);
  MustRun({"sh", "-c", "cd '" + dir + "' && zip -q disk.zip disk.img"});
  const std::string imd_raw = shm + "/disk.img", imd = shm + "/disk.imd";
  FillFloppy(shm, imd_raw, "BENCH", 120, 500, 37);
  MustRun({"dsktrans", "-itype", "raw", "-otype", "imd", imd_raw, imd});
  const std::string big_iso = MakeIso(dir, "big", uint64_t(options.megabytes) << 20);
  const std::string small_iso = MakeIso(dir, "small", 0);
  std::printf("iso_bytes: %lld\n", static_cast<long long>(fs::file_size(big_iso)));

  // An empty catalogue, made by a first search, copied fresh for each cataloguing run.
  const std::string empty_home = dir + "/empty-home", home = dir + "/home", shm_home = shm + "/home";
  fs::create_directories(empty_home);
  const Work search{{DORV_PROGRAM, "nothing"}, with({"DORV_HOME=" + empty_home}), dir + "/search.out",
                    dir + "/search.err", ""};
  Timed(search);
  const std::string catalogue = empty_home + "/dorv-db2.mdb";
  if (!fs::exists(catalogue)) Die("the first search made no catalogue");
  const std::string empty_db = dir + "/empty.db";
  MustRun({"sqlite3", empty_db, "SELECT 1"});

  const std::string imd_peer_out = shm + "/peer.raw";
  const Work dorv_zip{{DORV_PROGRAM, "/y"}, with({"DORV_HOME=" + home, "DORV_DRIVE_A=" + zip}), dir + "/y.out",
                      dir + "/y.err", "BENCHDISK"};
  const Work unzip{{"/usr/bin/unzip", "-p", zip}, base, "/dev/null", dir + "/unzip.err", ""};
  const Work dorv_imd{{DORV_PROGRAM, "/y"}, with({"DORV_HOME=" + shm_home, "DORV_DRIVE_A=" + imd}), shm + "/y.out",
                      shm + "/y.err", "121 rows"};
  const Work dsktrans{{testing::LocateProgram("dsktrans"), "-itype", "imd", "-otype", "raw", imd, imd_peer_out},
                      base, shm + "/dsktrans.out", shm + "/dsktrans.err", ""};
  auto dorv_iso = [&](const std::string& iso) {
    return Work{{DORV_PROGRAM, "/y"}, with({"DORV_HOME=" + home, "DORV_DRIVE_A=" + iso}), dir + "/y.out",
                dir + "/y.err", "1 catalogued"};
  };
  const Work big{dorv_iso(big_iso)}, small{dorv_iso(small_iso)};
  const Work sqlite{{"/usr/bin/sqlite3", empty_db, "SELECT 1"}, base, dir + "/sqlite.out", dir + "/sqlite.err", ""};

  auto fresh_home = [&](const std::string& where, bool with_catalogue) {
    fs::remove_all(where);
    fs::create_directories(where);
    if (with_catalogue) bench::CopyAndWarm(catalogue, where + "/dorv-db2.mdb");
  };
  std::vector<double> zip_dorv, zip_peer, imd_dorv, imd_peer, big_ms, small_ms, search_dorv, search_peer;
  for (int run = 0; run <= kRuns; ++run) {  // the first of each untimed
    fresh_home(home, true);
    const double a = Timed(dorv_zip);
    const double b = Timed(unzip);
    fresh_home(shm_home, true);
    const double c = Timed(dorv_imd);
    fs::remove(imd_peer_out);
    const double d = Timed(dsktrans);
    if (fs::file_size(imd_peer_out) != fs::file_size(imd_raw)) Die("dsktrans wrote a disk of another size");
    fresh_home(home, false);
    const double e = Timed(big);
    fresh_home(home, false);
    const double f = Timed(small);
    const double g = Timed(search);
    const double h = Timed(sqlite);
    if (run == 0) continue;
    zip_dorv.push_back(a), zip_peer.push_back(b), imd_dorv.push_back(c), imd_peer.push_back(d);
    big_ms.push_back(e), small_ms.push_back(f), search_dorv.push_back(g), search_peer.push_back(h);
  }
  fs::remove_all(dir);
  fs::remove_all(shm);

  using bench::Median;
  const double zip_ratio = Median(zip_dorv) / Median(zip_peer);
  const double imd_ratio = Median(imd_dorv) / Median(imd_peer);
  const double iso_ms = Median(big_ms);
  const double startup_ratio = Median(search_dorv) / Median(search_peer);
  std::printf("zip_dorv_ms: %.2f\n", Median(zip_dorv));
  std::printf("zip_unzip_ms: %.2f\n", Median(zip_peer));
  std::printf("zip_ratio: %.3f\n", zip_ratio);
  std::printf("imd_dorv_ms: %.2f\n", Median(imd_dorv));
  std::printf("imd_dsktrans_ms: %.2f\n", Median(imd_peer));
  std::printf("imd_ratio: %.3f\n", imd_ratio);
  std::printf("iso_ms: %.2f\n", iso_ms);
  std::printf("small_iso_ms: %.2f\n", Median(small_ms));
  std::printf("startup_dorv_ms: %.2f\n", Median(search_dorv));
  std::printf("startup_sqlite3_ms: %.2f\n", Median(search_peer));
  std::printf("startup_ratio: %.3f\n", startup_ratio);
  bench::Goals goals;
  goals.Check("zip_ratio_at_most_1.5", zip_ratio <= 1.5);
  goals.Check("imd_ratio_at_most_1.0", imd_ratio <= 1.0);
  goals.Check("iso_ms_at_most_50", iso_ms <= 50.0);
  goals.Check("startup_ratio_at_most_2", startup_ratio <= 2.0);
  std::printf("goals: %d of %d hold\n", goals.held, goals.total);
  return 0;
}
