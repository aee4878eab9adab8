// Entry of the search benchmark: `search_bench` runs the full sizes (100k
// vectors of 128 floats, 100k documents), `search_bench --quick` small ones.
#include <cstring>

#include "bench_util.h"

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      return 2;
    }
  }
  using velmora::bench::TextRun;
  using velmora::bench::VectorRun;
  std::printf("search benchmark (%s mode)\n", quick ? "quick" : "full");
  velmora::bench::runVectorBench(quick ? VectorRun{5000, 128, 100} : VectorRun{100000, 128, 1000});
  velmora::bench::runTextBench(quick ? TextRun{5000, 2000, 200} : TextRun{100000, 20000, 2000});
  return 0;
}
