// The port driver: the only code that touches the parallel port.
//
// Lines: SDI, SCLK and MODE on data-register bits 0 to 2 (masks 1, 2, 4),
// SDO on status-register bit 6 (0x40). The registers are those of the
// descriptor that TRK_ACTIVE names.
#ifndef TARNIK_TRK_PORT_H
#define TARNIK_TRK_PORT_H

#include <cstdint>
#include <cstdio>

constexpr std::uint8_t SDI = 1;
constexpr std::uint8_t SCLK = 2;
constexpr std::uint8_t MODE = 4;
constexpr std::uint8_t SDO = 0x40;

// The pin trace file, or null. Only trk_prog opens it ("trk_prog.dbg").
extern std::FILE* DEBUG_FILE;

// Shadow of the data register: the last value written to it. Owned by the
// port driver; visible so that tests can set up a starting level.
extern std::uint8_t TRK_pins;

// Raise (value non-zero) or lower (value zero) the lines in `pins`, then
// write the whole shadow to the data register and trace it ("%x\n").
void TRK_SETPIN(std::uint8_t pins, std::uint8_t value);

// 1 when the status register's bit 6 is set, else 0.
std::uint8_t TRK_SDO();

// Both lower SDI, SCLK and MODE together in one write.
void TRK_ENABLE();
void TRK_DISABLE();

#endif
