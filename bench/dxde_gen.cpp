// Writes a seeded "DX de" corpus to standard output: bench_dxde_gen LINES [SEED]
// The member calls are those of bench::MemberCalls(30000, 7), as in the spot benchmarks.
#include <cstdio>
#include <cstdlib>

#include "dxde_corpus.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LINES [SEED]\n", argv[0]);
    return 2;
  }
  size_t n = std::strtoull(argv[1], nullptr, 10);
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  auto calls = velt::bench::MemberCalls(30000, 7);
  for (const auto& line : velt::bench::GenerateDXDeLines(n, seed, calls)) std::puts(line.c_str());
  return 0;
}
