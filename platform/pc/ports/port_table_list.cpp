// The table of back ends. Adding one: its files, and its entry here.
#include "pc/ports/port_backend.h"

namespace pc {

// Each entry is defined in its back end's own file.
extern const BackendEntry kPpdevBackend;
extern const BackendEntry kFtdiBackend;
extern const BackendEntry kGpiodBackend;

namespace {

// In the order the accepted forms name them; a value goes to the first
// whose prefix it begins with.
const BackendEntry* const kBackends[] = {&kPpdevBackend, &kFtdiBackend, &kGpiodBackend};

}  // namespace

BackendTable backend_table() {
  return {kBackends, sizeof kBackends / sizeof kBackends[0]};
}

}  // namespace pc
