// Exporting the generated 200,000-QSO log in each format into memory, as the export routes do:
// the median wall and CPU time of several rounds, with the log held in date order (as a log is
// after loading) and in call order (the text formats then read the rows all over memory), and
// the peak memory an export adds beyond the loaded log against the size of what it wrote.
//   bench_export_formats [--rounds N]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adif/parse.h"
#include "export/export_file.h"
#include "log_generator.h"
#include "model/sort_orders.h"

namespace {

using velt::exports::ExportPlan;

struct Case {
  const char* name;
  ExportPlan plan;
};

// A resident-size line of /proc/self/status ("VmRSS", "VmHWM") in kB.
long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string(key).size() + 1);
  return -1;
}

size_t Export(const velt::model::LogFile& log, const ExportPlan& plan) {
  const auto text = velt::exports::ExportText(plan, log.QSOs);
  if (!text) std::abort();
  return text->size();
}

double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one export in a forked child whose peak resident size was reset first: the peak minus
// the resident size before the export is what the export itself held at most.
void ReportPeak(const velt::model::LogFile& log, const Case& c) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
    const long before = StatusKB("VmRSS");
    const size_t bytes = Export(log, c.plan);
    const long peak = StatusKB("VmHWM");
    const double out[3] = {static_cast<double>(before), static_cast<double>(peak), static_cast<double>(bytes)};
    if (::write(fds[1], out, sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  ::close(fds[1]);
  double in[3] = {};
  const bool ok = ::read(fds[0], in, sizeof in) == sizeof in;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ok) return;
  const double extraMB = (in[1] - in[0]) / 1e3, outMB = in[2] / 1e6;
  std::printf("%-22s output %6.1f MB, peak added %6.1f MB = %.2fx output (target < 3x)\n", c.name, outMB,
              extraMB, extraMB / outMB);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

  velt::model::LogFile log;
  {
    const std::string text = velt::bench::GenerateLog();
    log = velt::adif::ParseReader(text);
  }
  if (log.QSOs.size() != 200'000) return 1;

  using velt::exports::PlanExport;
  const Case cases[] = {
      {"csv", PlanExport("csv", "", "")},
      {"pipe", PlanExport("pipe", "", "")},
      {"delimited comma", PlanExport("delimited", "comma", "")},
      {"delimited semicolon", PlanExport("delimited", "semicolon", "")},
      {"delimited pipe", PlanExport("delimited", "pipe", "")},
      {"adif", PlanExport("adif", "", "")},
  };
  for (const char* order : {"date", "call"}) {
    velt::model::SortQSOs(log.QSOs, order, velt::model::kSortAscending);
    std::printf("%zu QSOs held in %s order, median of %d rounds\n", log.QSOs.size(), order, rounds);
    for (const Case& c : cases) {
      std::vector<double> ms, cpu;
      size_t bytes = 0;
      for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuMs();
        bytes = Export(log, c.plan);
        cpu.push_back(ThreadCpuMs() - c0);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      std::printf("  %-22s %7.1f ms wall (min %.1f), %7.1f ms cpu, %.1f MB (target < 500 ms)\n", c.name, Median(ms),
                  *std::min_element(ms.begin(), ms.end()), Median(cpu), bytes / 1e6);
    }
  }
  velt::model::SortQSOs(log.QSOs, "date", velt::model::kSortAscending);
  for (const Case& c : cases) ReportPeak(log, c);
  return 0;
}
