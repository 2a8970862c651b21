// A real PC built without libftdi1 and libgpiod: choosing either back end
// ends the program with the one line that says so, before any line is
// driven; ppdev is still there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace {

// A first access that stops the run: its line, then exit code 1.
void stopped_by(std::uint8_t (*access)(std::uint16_t)) {
  try {
    access(0x279);
  } catch (const RunStopped& stopped) {
    std::fprintf(stderr, "%s\n", stopped.message.c_str());
    std::exit(1);
  }
}

TEST(WithoutLibrariesDeathTest, ChoosingAMissingBackEndSaysTheProgramWasBuiltWithoutIt) {
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"ftdi",
       "^FTDI adapter \\(TARNIK_PORT2\\): this program was built without libftdi1 \\(1.5 or "
       "later\\); install libftdi1-dev and build it again\n$"},
      {"gpiod:chip=gpiochip0,sdi=1,sclk=2,mode=3,sdo=4",
       "^GPIO chip gpiochip0 \\(TARNIK_PORT2\\): this program was built without libgpiod; "
       "install libgpiod-dev and build it again\n$"},
  };
  for (const auto& c : cases) {
    setenv("TARNIK_PORT2", c.value, 1);
    EXPECT_EXIT(stopped_by(port_read), testing::ExitedWithCode(1), c.line) << c.value;
  }
  unsetenv("TARNIK_PORT2");
}

}  // namespace
