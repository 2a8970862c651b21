#include "trk_contract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void TRK_CONTRACT_FAILED(const char* text, const char* file, int line) {
  const char* name = std::strrchr(file, '/');
  name = name != nullptr ? name + 1 : file;
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, name, line);
  std::fflush(stderr);
  // An abnormal end: open files other than the error stream are not flushed.
  std::_Exit(3);
}
