// Reading and writing a 200,000-QSO log in the program's own ADIF format (about 100 MB).
// Run without arguments: writes the file to the temporary folder, measures the peak memory of
// one read in a fresh process, then runs the read and write benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "adif/reader.h"
#include "adif/writer.h"

namespace {

// Builds a synthetic log in memory, writes it to one file in the temporary folder and times the
// ADIF reader and writer on it. The program runs in two roles: the parent creates the file, then
// starts itself again with --read-once, and that child only parses what the parent left there. The
// file therefore has to exist before the peak measurement and the read benchmark, and it is
// removed after the benchmarks have run. The record count is shared by the generator and by both
// places that check a read.
constexpr int kQSOs = 200'000;

std::string FilePath() { return (std::filesystem::temp_directory_path() / "velt_bench_200k.adi").string(); }

// Every field derives from the index i, so each run produces the same log.
velt::model::LogFile MakeLog() {
  static const char* kCalls[] = {"W1AW", "K1ABC", "DL1XYZ", "JA1ZZZ", "VE3ABC", "G4XYZ", "N0CALL", "VK2DEF"};
  static const char* kStates[] = {"CT", "MA", "", "", "ON", "", "MN", ""};
  static const char* kCountries[] = {"United States of America", "United States of America",
                                     "Federal Republic of Germany", "Japan", "Canada", "England",
                                     "United States of America", "Australia"};
  velt::model::LogFile log;
  log.StationCallsign = "K1VLT";
  log.OperatorCall = "K1VLT";
  log.QSOs.reserve(kQSOs);
  for (int i = 0; i < kQSOs; ++i) {
    velt::model::QSO q;
    // One index picks from all three tables, so call, state and country stay matched; the tables
    // must keep eight entries each.
    const int k = i % 8;
    // Days stop at 28, so the date is valid in every month.
    q.Date = velt::model::Date{2020 + i % 5, 1 + i % 12, 1 + i % 28};
    q.TimeOn = velt::model::TimeOfDay{(i * 37) % 86400};
    // Five minutes after the start, wrapping at midnight: i = 2335 starts at 86395 and ends at
    // 295.
    q.TimeOff = velt::model::TimeOfDay{(i * 37 + 300) % 86400};
    q.Call = std::string(kCalls[k]) + std::to_string(i % 100);
    q.Name = "Operator Name " + std::to_string(i % 1000);
    q.QTH = "Some Town, Some County";
    q.State = kStates[k];
    q.Country = kCountries[k];
    q.DXCC = 291;
    q.VELT = std::to_string(1000 + i % 30000) + "T";
    // The middle part runs from 10 to 89, always two digits, giving 14.010000 to 14.089000.
    q.Freq = "14.0" + std::to_string(10 + i % 80) + "000";
    q.Band = "20m";
    q.Mode = "CW";
    q.KeyType = "SK";
    q.RSTSent = "599";
    q.RSTRcvd = "579";
    q.TXPower = 100;
    q.HasTXPower = true;
    q.QSLSent = "N";
    q.QSLRcvd = "N";
    q.Grid = "FN31pr";
    q.MyGrid = "FN42aa";
    q.Comment = "Nice signal, straight key, tnx fer QSO and 73, hope to meet again soon #" + std::to_string(i);
    q.SPC = q.State.empty() ? q.Country : q.State;
    q.Operator = "K1VLT";
    q.StationCallsign = "K1VLT";
    if (i % 10 == 0) q.VeltEvent = "VELT-ZAV";
    log.QSOs.push_back(std::move(q));
  }
  return log;
}

void WriteFile(const velt::model::LogFile& log, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The inner block ends the sink's life before its descriptor is closed.
  if (fd < 0) std::abort();
  {
    velt::adif::FileSink sink(fd);
    if (!velt::adif::WriteADIF(sink, log) || sink.Flush()) std::abort();
  }
  ::close(fd);
}

void BM_WriteADIF(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the log is built once, outside the timed loop.
  static const velt::model::LogFile log = MakeLog();
  // A separate name keeps the read benchmark's input untouched.
  const std::string path = FilePath() + ".w";
  for (auto _ : state) WriteFile(log, path);
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteADIF)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadADIF(benchmark::State& state) {
  const std::string path = FilePath();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    auto log = velt::adif::ParseReader(in);
    // A failed or incomplete parse ends the run instead of yielding a misleadingly fast figure.
    if (!log || log->QSOs.size() != kQSOs) std::abort();
    benchmark::DoNotOptimize(log);
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadADIF)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read in a fresh process, so that its peak resident size is the read's own.
void ReportReadPeak(const char* self) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "--read-once", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 returns the usage of this one child, not of the parent.
  wait4(pid, &status, 0, &ru);
  const double fileMB = std::filesystem::file_size(FilePath()) / 1e6;
  const double peakMB = ru.ru_maxrss / 1e3;  // ru_maxrss is in KiB
  std::printf("file %.1f MB, read peak RSS %.1f MB = %.2f x file size (target < 3)\n", fileMB, peakMB,
              peakMB / fileMB);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--read-once") {
    std::ifstream in(FilePath(), std::ios::binary);
    auto log = velt::adif::ParseReader(in);
    return log && log->QSOs.size() == kQSOs ? 0 : 1;
  }
  WriteFile(MakeLog(), FilePath());
  if (argc > 1 && std::string(argv[1]) == "--write-only") return 0;  // leaves the file for profiling
  ReportReadPeak(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(FilePath());
  return 0;
}
