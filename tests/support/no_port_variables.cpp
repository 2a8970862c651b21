// Linked into every test program: a port's back end is chosen by the test,
// never by the developer's shell. An exported TARNIK_PORT2=ftdi must not
// send a test's port 2 to a real adapter; a test that wants a back end sets
// the variable itself.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool port_variables_cleared = [] {
  for (const char* name : {"TARNIK_PORT0", "TARNIK_PORT1", "TARNIK_PORT2"})
    unsetenv(name);
  return true;
}();

}  // namespace
