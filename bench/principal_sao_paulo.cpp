// The main of the benchmarks whose figures depend on local time: they read it in Brazil's zone,
// as the users do, unless TZ says otherwise.
#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("TZ", "America/Sao_Paulo", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
