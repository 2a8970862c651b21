/*
 * Keeps one process-wide exit code: 1 until set, then the latest value, unchecked.
 */
#include "port_trouble.h"

namespace {

int trouble_exit_code = 1;

}  // namespace

int port_trouble_exit_code() {
  return trouble_exit_code;
}

void set_port_trouble_exit_code(int code) {
  trouble_exit_code = code;
}
