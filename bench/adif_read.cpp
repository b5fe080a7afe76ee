// Reading the generated 200,000-QSO log (about 101.6 MB) in a process of its own, against
// `wc -l` on the same file in the same run, alternately. The reader works on one core (it starts
// no threads); the figures are the medians of several rounds, and the reader's peak resident
// size is reported beside them.
//   bench_adif_read [--rounds N] [--file PATH]   measure on PATH, or on a freshly generated log
//   bench_adif_read --read-once [--notes] PATH    one read (what the measured process runs)
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adif/reader.h"
#include "log_generator.h"

namespace {

constexpr int kQSOs = 200'000;

int ReadOnce(const char* path, bool notes) {
  std::ifstream in(path, std::ios::binary);
  if (notes) {
    auto r = velt::adif::ParseReaderWithNotes(in, path);
    return r && r->Log.QSOs.size() == kQSOs ? 0 : 1;
  }
  auto r = velt::adif::ParseReader(in);
  return r && r->QSOs.size() == kQSOs ? 0 : 1;
}

struct Run {
  double ms = 0;     // wall time
  double cpuMs = 0;  // user and system time
  double peakMB = 0;
};

// Runs argv in a child, its output discarded; wall time from fork to reaping.
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
    std::exit(1);
  }
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), ms(ru.ru_utime) + ms(ru.ru_stime),
          ru.ru_maxrss / 1e3};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--read-once") {
    const bool notes = std::string(argv[2]) == "--notes";
    if (notes && argc < 4) return 2;
    return ReadOnce(argv[notes ? 3 : 2], notes);
  }
  int rounds = 9;
  std::string path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (std::string(argv[i]) == "--file") path = argv[i + 1];
  }
  const bool generated = path.empty();
  if (generated) {
    path = (std::filesystem::temp_directory_path() / "velt-bench-log-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0 || ::close(fd) != 0 || !velt::bench::WriteLog(path)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  const double fileMB = std::filesystem::file_size(path) / 1e6;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  std::vector<double> wc, plain, notes, ratio, notesRatio, cpuRatio, peak;
  Spawn({"wc", "-l", path});  // page cache warm for both
  for (int r = 0; r < rounds; ++r) {
    const Run w = Spawn({"wc", "-l", path});
    const Run p = Spawn({self, "--read-once", path});
    const Run n = Spawn({self, "--read-once", "--notes", path});
    wc.push_back(w.ms);
    plain.push_back(p.ms);
    notes.push_back(n.ms);
    ratio.push_back(p.ms / w.ms);
    notesRatio.push_back(n.ms / w.ms);
    cpuRatio.push_back(p.cpuMs / w.cpuMs);
    peak.push_back(std::max(p.peakMB, n.peakMB));
    std::printf("round %d: wc -l %.1f ms, read %.1f ms (%.1fx), read with notes %.1f ms (%.1fx); cpu time %.1f / %.1f ms\n",
                r + 1, w.ms, p.ms, p.ms / w.ms, n.ms, n.ms / w.ms, w.cpuMs, p.cpuMs);
  }
  std::printf("file %.1f MB, %d QSOs, %d rounds\n", fileMB, kQSOs, rounds);
  std::printf("median: wc -l %.1f ms, read %.1f ms, read with notes %.1f ms\n", Median(wc), Median(plain),
              Median(notes));
  std::printf("median ratio to wc -l: read %.1fx, read with notes %.1fx (target <= 10x)\n", Median(ratio),
              Median(notesRatio));
  std::printf("median ratio of cpu time (user + system) to wc -l: read %.1fx\n", Median(cpuRatio));
  std::printf("peak resident %.1f MB = %.2fx file size (target < 3x)\n", Median(peak), Median(peak) / fileMB);
  if (generated) std::filesystem::remove(path);
  return 0;
}
