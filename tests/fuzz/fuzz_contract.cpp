// The fuzz targets' end of a broken contract check.
//
// The library ends the program with _Exit(3) after its report, which skips
// every exit handler: libFuzzer would lose the input that did it. Linked
// ahead of the device library, this definition takes its place: the same
// report, then abort(), which libFuzzer records as a crash with its input
// and which fails a replay run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trk_contract.h"

void TRK_CONTRACT_FAILED(const char* text, const char* file, int line) {
  const char* name = std::strrchr(file, '/');
  name = name != nullptr ? name + 1 : file;
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, name, line);
  std::fflush(stderr);
  std::abort();
}
