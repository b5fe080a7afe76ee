// Saving the settings as a window-geometry report does: callsign check,
// backup, thinning over about 100 existing backups, flushed write, rename.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/store.h"

namespace fs = std::filesystem;
using namespace velt::config;

// The stamp is local time to the second: eight digits, a dash and six digits, 15 characters in the
// 32-byte buffer. Times within one second give the same name.
static std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// About 100 backups that all survive thinning: 20 recent, then one per hour,
// one per day and one per week.
static void SeedBackups(const fs::path& dir) {
  fs::path b = dir / kBackupFolderName;
  fs::create_directories(b);
  std::time_t now = std::time(nullptr);
  std::vector<std::time_t> times;
  // The age groups don't meet: seconds past three hours, hours 4 to 47, days 3 to 29, weeks 5 to
  // 11. That makes 20 + 44 + 27 + 7 = 98 files.
  for (int i = 1; i <= 20; ++i) times.push_back(now - 3 * 3600 - i);
  for (int h = 4; h < 48; ++h) times.push_back(now - h * 3600);
  for (int d = 3; d < 30; ++d) times.push_back(now - d * 86400);
  for (int w = 5; w <= 11; ++w) times.push_back(now - w * 7 * 86400);
  for (std::time_t t : times) std::ofstream(b / (std::string(kSettingsFileName) + "." + Stamp(t) + ".bak")) << "{}";
}

static void BM_SaveWindowGeometry(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velt-bench-save-" + std::to_string(::getpid()));
  // The library may call this function several times in one process, with the same pid and so the
  // same path; clearing it gives each call the same seeded start.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / kSettingsFileName).string();
  SeedBackups(dir);
  Config c = DefaultConfig();
  c.myCallsign = "W1AW";
  c.Validate();
  // Untimed, so that every timed save finds an existing settings file.
  if (!Save(path, c)) state.SkipWithError("first save failed");
  // Moves x through 100 to 149 and round again, so successive saves differ.
  int i = 0;
  for (auto _ : state) {
    (*c.windows)["logentry"] = WindowGeometry{100 + (i++ % 50), 200, 612, 475, 0};
    if (!Save(path, c)) state.SkipWithError("save failed");
  }
  state.counters["backups"] = static_cast<double>(ListTimestampedBackups(path).size());
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveWindowGeometry)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
      // The input is const, so a copy is sorted; with five repetitions index 2 is the median.
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[s.size() / 2];
    });

BENCHMARK_MAIN();
