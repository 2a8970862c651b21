// A test with the virtual TARNIK on the lines of a fake chip: the library's
// standard output captured, and at the end the ports released and
// TARNIK_PORT1 unset, so that the next test chooses its back end afresh.
#ifndef TARNIK_TESTS_RUN_ON_FAKE_H
#define TARNIK_TESTS_RUN_ON_FAKE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/port_table.h"
#include "sim/board.h"

namespace fake {

template <typename Bus, typename Fake>
class RunOnFake : public testing::Test {
 protected:
  void SetUp() override {
    bus_.board = &board_;
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    pc::release_ports();
    unsetenv("TARNIK_PORT1");
  }

  sim::TarnikBoard board_;
  Bus bus_;
  Fake fake_{bus_};
};

}  // namespace fake

#endif
