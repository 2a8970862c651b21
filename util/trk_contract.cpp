#include "trk_contract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void TRK_CONTRACT_FAILED(const char* text, const char* file, int line) {
  const char* name = std::strrchr(file, '/');
  name = name != nullptr ? name + 1 : file;
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, name, line);
  std::fflush(stderr);
  // The run ends as every run does, its lines parked and its port let go
  // (unless the broken contract is the end's own); then an abnormal end:
  // open files other than the error stream are not flushed.
  void (*end)() = TRK_CONTRACT_RUN_END();
  TRK_CONTRACT_ENDS_RUN_WITH(nullptr);
  if (end != nullptr) {
    try {
      end();
    } catch (...) {
      // Nothing more can be done for the port; the report above stands.
    }
  }
  std::_Exit(3);
}
