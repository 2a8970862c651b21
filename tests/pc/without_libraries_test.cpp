// A real PC built without libftdi1 and libgpiod: choosing either back end
// ends the program with the one line that says so, before any line is
// driven; ppdev is still there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform.h"

namespace {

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
    EXPECT_EXIT(port_read(0x279), testing::ExitedWithCode(1), c.line) << c.value;
  }
  unsetenv("TARNIK_PORT2");
}

}  // namespace
