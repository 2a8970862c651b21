// What a broken contract ends the run with: apart from the report, which
// the fuzz targets replace with their own.
#include "trk_contract.h"

namespace {

void (*run_end)() = nullptr;

}  // namespace

void TRK_CONTRACT_ENDS_RUN_WITH(void (*end)()) {
  run_end = end;
}

void (*TRK_CONTRACT_RUN_END())() {
  return run_end;
}
