// (being written)
#include "platform.h"
void port_write(std::uint16_t, std::uint8_t) {}
std::uint8_t port_read(std::uint16_t) { return 0xFF; }
void interrupts_off() {}
void interrupts_on() {}
long bios_clock() { return 0; }
