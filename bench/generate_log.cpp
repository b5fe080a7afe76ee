// Writes the benchmark log: bench_generate_log [--seed N] [--qsos N] FILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log_generator.h"

// Fills a LogSpec from the arguments, leaving its defaults where an option is absent, and hands it
// to WriteLog; exits with 2 for bad arguments and 1 for a failed write.
int main(int argc, char** argv) {
  velt::bench::LogSpec spec;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a == "--seed" || a == "--qsos") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(argv[++i], &end, 10);
      // Trailing text such as "12x" is refused, and the cap keeps the count within int for the
      // cast below.
      if (*end != '\0' || (a == "--qsos" && v > 10'000'000)) {
        std::fprintf(stderr, "bad value for %s: %s\n", argv[i - 1], argv[i]);
        return 2;
      }
      if (a == "--seed") spec.seed = v;
      else spec.qsos = static_cast<int>(v);
    } else if (path.empty() && !a.starts_with("--")) {
      path = a;
    } else {
      // An emptied path leads to the usage exit, even if a file name came earlier, as in "a.adi
      // b.adi".
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: %s [--seed N] [--qsos N] FILE\n", argv[0]);
    return 2;
  }
  if (!velt::bench::WriteLog(path, spec)) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
