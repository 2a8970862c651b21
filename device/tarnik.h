// The TARNIK: its device descriptor, stream image, serial protocol, device
// operations, fuse map and UES helpers.
#ifndef TARNIK_TARNIK_H
#define TARNIK_TARNIK_H

#include <cstdint>

#include "trk_fuse_layout.h"

// ---------------------------------------------------------------------------
// The library's console

// Every line the library prints ("Erased...", "Verify Fail: Row 3", the
// reasons TRK_NEW gives) is formatted and handed to this sink as one
// text. By default it goes to standard output as printf would print it; a
// tool that keeps standard output for itself sets its own.
using TRK_CONSOLE_SINK = void (*)(const char* text);
extern TRK_CONSOLE_SINK TRK_CONSOLE;

// printf through TRK_CONSOLE.
void TRK_PRINTF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Device descriptor and stream image

// The one device id the library knows; its geometry and fuse layout are
// in trk_fuse_layout.h.
constexpr std::uint8_t TRK_DEVICE_ID = 8;

struct TRK_STRUCT {
  std::uint8_t id;
  std::int16_t rows;
  std::int16_t row_len;
  std::int16_t ues_len;
  std::uint16_t jedec_fuses;
  std::uint16_t stream_bits;
  std::uint16_t stream_len;
  std::uint16_t first_ues;
  std::uint8_t* stream;     // the 781-byte stream image, or null
  std::int16_t own_stream;  // TRK_DELETE releases `stream` only when set
  std::uint8_t* ues;        // the separate 8-byte UES buffer, or null
  std::int16_t own_ues;     // TRK_DELETE releases `ues` only when set
  std::uint16_t inport;     // status register of the parallel port; 0: no device
  std::uint16_t outport;    // data register of the parallel port; 0: no device
  std::int16_t device_number;
};

// The descriptor whose ports the port driver uses. Set by TRK_PROGRAM,
// TRK_READ, TRK_VERIFY and TRK_GET_ID; never cleared.
extern TRK_STRUCT* TRK_ACTIVE;

// Calibrates the timer, then creates a descriptor for `device_id` (which
// must be 8) with the buffers asked for, zero-filled. Null after printing
// the reason ("Timing initialization failure\n", "Out of memory...\n",
// "Invalid device id, found %i expected %i\n") or on a silent allocation
// failure of a buffer.
TRK_STRUCT* TRK_NEW(std::uint8_t device_id, std::int16_t alloc_stream, std::int16_t alloc_ues,
                    std::uint16_t inport, std::uint16_t outport, std::int16_t device_num);

// Releases the descriptor and the buffers it owns: 0 for null, else 1.
std::int16_t TRK_DELETE(TRK_STRUCT* device);

// ---------------------------------------------------------------------------
// Serial protocol primitives

// Instruction codes, shifted least significant bit first.
constexpr std::uint8_t CMD_SHIFT_DATA = 2;
constexpr std::uint8_t CMD_ERASE = 3;
constexpr std::uint8_t CMD_PROGRAM = 7;
constexpr std::uint8_t CMD_LOAD = 10;
constexpr std::uint8_t CMD_SHIFT_ARCH = 20;

// `buffer` is the stream image from its byte 1: buffer bit n is stream bit n.
void TRK_GOTO_IDLE();
void TRK_CHANGE_STATE();
void TRK_SHIFT_COMMAND(std::uint8_t command);
void TRK_EXECUTE_COMMAND();
void TRK_SHIFT_ADDRESS(std::int16_t address);
void TRK_SHIFT_DATA(const std::uint8_t* buffer, std::int16_t row);
void TRK_SHIFT_ARCH(const std::uint8_t* buffer);
void TRK_STORE_DATA(std::uint8_t* buffer, std::int16_t row);
std::int16_t TRK_COMPARE_DATA(const std::uint8_t* buffer, std::int16_t row);
// 1 when all 20 architecture bits agree, else 0; all 20 are clocked and
// each difference printed either way.
std::int16_t TRK_VERIFY_ARCH(const std::uint8_t* buffer);
std::int16_t TRK_STORE_ARCH(std::uint8_t* buffer);
std::int16_t TRK_CLOCK_ONES(std::int16_t num);
std::int16_t TRK_GET_ID(TRK_STRUCT* device);

// ---------------------------------------------------------------------------
// Device operations

// What TRK_PROGRAM, TRK_READ, TRK_VERIFY, TRK_ERASE and TRK_BLANK_CHECK
// return when the id read from the device is not the one expected: they
// have printed "Error- expected device id %i, found %i\n" and sent
// nothing else. The id found is in TRK_FOUND_ID. The programs end with
// exit status 255 then.
constexpr std::int16_t TRK_WRONG_DEVICE = -4;
extern std::int16_t TRK_FOUND_ID;

std::int16_t TRK_PROGRAM(TRK_STRUCT* device);
std::int16_t TRK_READ(TRK_STRUCT* device);
// 1 when every row compared and the architecture bits agree, 0 when any
// differs, -1 without a descriptor or stream image.
std::int16_t TRK_VERIFY(TRK_STRUCT* device, std::int16_t verify_ues);
std::int16_t TRK_SECURE();

// Beside the four above, for a tool that erases or checks a device on its
// own. TRK_ERASE makes the same id check as the others (against the
// descriptor's `id`; a stream image is not needed), then erases the whole
// device, security fuse included: -1 for a null descriptor, else 1.
// TRK_BLANK_CHECK reads the device into the stream image as TRK_READ does
// and counts the cells that read 0 (an erased cell reads 1): -1 as
// TRK_READ, else 0 for a blank device, TRK_CELLS when every cell read 0 as
// from a secured device. Neither prints anything.
// TRK_ROW_REGISTER_ECHO makes the same id check (against the descriptor's
// `id`), then shifts a fixed pattern of bits through the row register
// under the shift-data instruction, the pattern twice over, and counts the
// bits that came back out on SDO other than they went in: what tells lines
// that can't keep up (SDI changing too shortly before SCLK rises, a slow
// level shifter) from a device that answers. Only the register is
// shifted: no cell is erased, programmed or loaded. -1 for a null
// descriptor, TRK_WRONG_DEVICE as the others, else the bits that came back
// wrong (0 to TRK_ECHO_BITS).
constexpr std::int16_t TRK_ECHO_BITS = 138;
std::int16_t TRK_ROW_REGISTER_ECHO(TRK_STRUCT* device);
std::int16_t TRK_ERASE(TRK_STRUCT* device);
std::int16_t TRK_BLANK_CHECK(TRK_STRUCT* device);

// The cells TRK_BLANK_CHECK looks at: 132 in each of the 45 rows (the UES
// and the unlinked cells of row 44 among them) and the 20 architecture bits.
constexpr std::int16_t TRK_CELLS = (TRK_ROWS + 1) * TRK_ROW_FUSES + TRK_ARCH_LEN;

// Progress of the row loops of TRK_PROGRAM ("program"), TRK_VERIFY
// ("verify") and TRK_READ ("read"), for a display: called with the step and
// the rows done of the rows it works through, before the first row and
// after each, then once with a null step when the operation is over. Unset
// (null) unless a tool sets it; the operations do nothing else differently.
using TRK_PROGRESS_HOOK = void (*)(const char* step, std::int16_t rows_done,
                                   std::int16_t rows_total);
extern TRK_PROGRESS_HOOK TRK_PROGRESS;

// ---------------------------------------------------------------------------
// Fuse map and bit-string helpers

// The stream bit of JEDEC fuse `link` (0 to 5891).
std::int16_t LINK2BIT(std::int16_t link);

// The low `width` (1 to 7) bits of `val` (0 to 255) as '0'/'1' characters,
// most significant first, into `s` (room for width + 1). Returns `s`.
char* INT2BIN(std::uint16_t val, std::uint16_t width, char* s);

// Writes bit string `str` into the stream image `start` (from its id byte)
// so that its last character lands on stream bit `bitloc`.
void SETBITS(std::uint8_t* start, std::uint16_t bitloc, const char* str);

// ---------------------------------------------------------------------------
// UES helpers

// A new zero-terminated text of the descriptor's UES, released by the
// caller with std::free; null when it has neither buffer or memory ran out.
char* TRK_UES_TO_STRING(const TRK_STRUCT* device);

// Writes the text into the descriptor's UES: 1 stored, -1 no descriptor or
// neither buffer.
std::int16_t TRK_STRING_TO_UES(const char* ues_string, TRK_STRUCT* device);

// Not implemented: says so and ends the program with status 255.
[[noreturn]] void TRK_COMPARE_UES(const TRK_STRUCT* device1, const TRK_STRUCT* device2);

#endif
