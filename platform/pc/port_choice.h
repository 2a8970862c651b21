// Which back end stands behind a parallel port: the value of TARNIK_PORT0,
// TARNIK_PORT1 or TARNIK_PORT2, read once at the first access to that port.
#ifndef TARNIK_PC_PORT_CHOICE_H
#define TARNIK_PC_PORT_CHOICE_H

#include <cstdint>
#include <string>

namespace pc {

enum class BackendKind { legacy_ppdev, ppdev_path, ftdi, gpiod };

// Which bit of the adapter, or which line of the GPIO chip, carries each
// of the device's four lines.
struct LineMap {
  unsigned sdi = 0;
  unsigned sclk = 1;
  unsigned mode = 2;
  unsigned sdo = 3;
};

struct FtdiChoice {
  std::uint16_t vid = 0;  // 0 with pid 0: the common FTDI ids
  std::uint16_t pid = 0;
  std::string serial;  // empty: any
  char interface = 'A';
  LineMap lines;
};

struct GpiodChoice {
  std::string chip;
  LineMap lines;
};

struct PortChoice {
  BackendKind kind = BackendKind::legacy_ppdev;
  std::string device_path;  // ppdev_path
  FtdiChoice ftdi;
  GpiodChoice gpiod;
};

// "TARNIK_PORT<n>".
std::string port_variable(int port_number);

// The choice for port `port_number` (0 to 2) from the variable's value
// (null: unset). False, with the one error line, for a value that is not
// one of the accepted forms.
bool parse_port_choice(int port_number, const char* value, PortChoice& choice, std::string& error);

// The accepted forms, as the error line names them.
extern const char kAcceptedPortForms[];

}  // namespace pc

#endif
