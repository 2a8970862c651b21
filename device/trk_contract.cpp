#include "trk_contract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

void TRK_CONTRACT_FAILED(const char* text, const char* file, int line) {
  const char* name = std::strrchr(file, '/');
  name = name != nullptr ? name + 1 : file;
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, name, line);
  std::fflush(stderr);
  // The run ends as every run does, its lines parked and its port let go
  // (unless the broken contract is the end's own); then an abnormal end:
  // open files other than the error stream are not flushed.
  static bool ending = false;
  if (!ending) {
    ending = true;
    try {
      const RunEnd end = end_run();
      if (!end.message.empty())
        std::fprintf(stderr, "%s\n", end.message.c_str());
    } catch (...) {
      // Nothing more can be done for the port; the report above stands.
    }
  }
  std::_Exit(3);
}
