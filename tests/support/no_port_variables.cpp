// Linked into every test program: a port's back end is chosen by the test,
// never by the developer's shell. An exported TARNIK_PORT2=ftdi must not
// send a test's port 2 to a real adapter; a test that wants a back end sets
// the variable itself. Nor is a run's pin rate the shell's: an exported
// TARNIK_PIN_RATE would slow every run and change what -v and --json say.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool port_variables_cleared = [] {
  for (const char* name : {"TARNIK_PORT0", "TARNIK_PORT1", "TARNIK_PORT2", "TARNIK_PIN_RATE"})
    unsetenv(name);
  return true;
}();

}  // namespace
