// The serial protocol: fixed sequences of pin changes that move the
// TARNIK's instruction state machine and its shift registers.
//
// Every step is one TRK_SETPIN call, and so one data-register write; no
// primitive waits. The device's timing lives in the device operations.
#include <cstdio>

#include "tarnik.h"
#include "trk_bits.h"
#include "trk_contract.h"
#include "trk_fuse_layout.h"
#include "trk_port.h"
#include "trk_rows_later.h"

namespace {

constexpr int kAddressBits = TRK_ROW_ADDRESS_LEN;
constexpr int kCommandBits = 5;
constexpr int kIdBits = 8;

// A buffer bit as the level put on SDI or compared with SDO.
std::uint8_t buffer_bit(const std::uint8_t* buffer, int n) {
  return TRK_buffer_bit(buffer, static_cast<unsigned>(n)) ? 1 : 0;
}

// Each setpin straight to the port, as a TRK_SETPIN. The reading primitives
// give the same sequences to a TRK_EXCHANGE, which sends them together.
struct PortNow {
  void setpin(std::uint8_t pins, std::uint8_t value) { TRK_SETPIN(pins, value); }
};

// SCLK up and down again with nothing in between: the device acts on it.
template <typename Lines>
void clock_pulse(Lines& lines) {
  lines.setpin(SCLK, 1);
  lines.setpin(SCLK, 0);
}

void clock_pulse() {
  PortNow lines;
  clock_pulse(lines);
}

template <typename Lines>
void goto_idle(Lines& lines) {
  lines.setpin(MODE, 1);
  lines.setpin(SDI, 0);
  clock_pulse(lines);
  lines.setpin(MODE | SDI, 0);
}

// The trace line of a comparison step: what the bit was expected to be.
void trace_expected(TRK_EXCHANGE& exchange, std::uint8_t expected) {
  exchange.trace(expected != 0 ? "90\n" : "80\n");
}

// A row's read: each bit sampled, then clocked out with a one shifted in
// behind the data.
TRK_EXCHANGE store_data_steps() {
  TRK_EXCHANGE exchange;
  for (int n = 0; n < TRK_ROW_LEN; ++n) {
    exchange.sample();
    exchange.setpin(MODE, 0);
    exchange.setpin(SDI, 1);
    clock_pulse(exchange);
  }
  return exchange;
}

void store_row(const TRK_EXCHANGE& exchange, std::uint8_t* buffer, std::int16_t row) {
  const int start = TRK_row_start(row);
  for (int n = 0; n < TRK_ROW_LEN; ++n)
    TRK_put_buffer_bit(buffer, static_cast<unsigned>(start + n), exchange.sdo(n) != 0);
}

// A row's comparison: the first difference ends it, and the rest stays
// unclocked (a buffering back end may have clocked more, SDI and MODE
// low). Every sample finds the lines all low, as the end leaves them.
TRK_EXCHANGE compare_data_steps(const std::uint8_t* buffer, std::int16_t row) {
  const int start = TRK_row_start(row);
  TRK_EXCHANGE exchange;
  for (int n = start; n < start + TRK_ROW_LEN; ++n) {
    const std::uint8_t expected = buffer_bit(buffer, n);
    exchange.sample_or_stop(expected);
    trace_expected(exchange, expected);
    exchange.setpin(MODE | SDI, 0);
    clock_pulse(exchange);
  }
  return exchange;
}

}  // namespace

void TRK_GOTO_IDLE() {
  PortNow lines;
  goto_idle(lines);
}

void TRK_CHANGE_STATE() {
  TRK_SETPIN(MODE | SDI, 1);
  clock_pulse();
  TRK_SETPIN(MODE | SDI, 0);
}

void TRK_SHIFT_COMMAND(std::uint8_t command) {
  for (int i = 0; i < kCommandBits; ++i) {
    TRK_SETPIN(SDI, (command >> i) & 1);
    clock_pulse();
  }
}

void TRK_EXECUTE_COMMAND() {
  TRK_SETPIN(MODE | SDI, 0);
  clock_pulse();
}

void TRK_SHIFT_ADDRESS(std::int16_t address) {
  TRK_CONTRACT(address <= 44, "address <= 44");
  for (int i = 0; i < kAddressBits; ++i) {
    TRK_SETPIN(SDI, (address >> i) & 1);
    clock_pulse();
  }
}

void TRK_SHIFT_DATA(const std::uint8_t* buffer, std::int16_t row) {
  TRK_CONTRACT((row >= 0) && (row <= 44), "( row >=0) && (row <=44)");
  const int start = TRK_row_start(row);
  for (int n = start; n < start + TRK_ROW_LEN; ++n) {
    TRK_SETPIN(SDI, buffer_bit(buffer, n));
    clock_pulse();
  }
}

void TRK_SHIFT_ARCH(const std::uint8_t* buffer) {
  for (int n = TRK_FIRST_ARCH; n < TRK_FIRST_ARCH + TRK_ARCH_LEN; ++n) {
    TRK_SETPIN(SDI, buffer_bit(buffer, n));
    clock_pulse();
  }
}

// The readers sample SDO before each pulse: the device shows the first bit
// as soon as the execute state is entered, and each pulse brings the next.
// What they write doesn't depend on what they read, so each hands its
// whole sequence to the platform as one exchange.

void TRK_STORE_DATA(std::uint8_t* buffer, std::int16_t row) {
  TRK_CONTRACT((row >= 0) && (row <= 44), "(row >= 0) && ( row <= 44 )");
  TRK_EXCHANGE exchange = store_data_steps();
  exchange.run();
  store_row(exchange, buffer, row);
}

std::int16_t TRK_COMPARE_DATA(const std::uint8_t* buffer, std::int16_t row) {
  TRK_CONTRACT((row >= 0) && (row <= 44), "(row >=0) && (row <=44)");
  return compare_data_steps(buffer, row).run() ? 1 : 0;
}

void TRK_store_data_later(std::uint8_t* buffer, std::int16_t row) {
  TRK_CONTRACT((row >= 0) && (row <= 44), "(row >= 0) && ( row <= 44 )");
  TRK_EXCHANGE::run_later(store_data_steps(), [buffer, row](const TRK_EXCHANGE& exchange, bool) {
    store_row(exchange, buffer, row);
  });
}

void TRK_compare_data_later(const std::uint8_t* buffer, std::int16_t row,
                            std::function<void(std::int16_t verified)> done) {
  TRK_CONTRACT((row >= 0) && (row <= 44), "(row >=0) && (row <=44)");
  TRK_EXCHANGE::run_later(
      compare_data_steps(buffer, row),
      [done = std::move(done)](const TRK_EXCHANGE&, bool whole) { done(whole ? 1 : 0); });
}

std::int16_t TRK_VERIFY_ARCH(const std::uint8_t* buffer) {
  TRK_EXCHANGE exchange;
  for (int k = 0; k < TRK_ARCH_LEN; ++k) {
    exchange.sample();
    trace_expected(exchange, buffer_bit(buffer, TRK_FIRST_ARCH + k));
    exchange.setpin(MODE | SDI, 0);
    clock_pulse(exchange);
  }
  exchange.run();
  // Every bit is clocked and every difference reported; any difference
  // fails the verify, as a row's would: a wrong architecture is a wrong
  // device.
  std::int16_t verified = 1;
  for (int k = 0; k < TRK_ARCH_LEN; ++k) {
    const std::uint8_t found = exchange.sdo(static_cast<std::size_t>(k));
    const std::uint8_t expected = buffer_bit(buffer, TRK_FIRST_ARCH + k);
    if (found != expected) {
      TRK_PRINTF("Arch verify fail bit %i, expected %i, found %i\n", k, expected, found);
      verified = 0;
    }
  }
  return verified;
}

std::int16_t TRK_STORE_ARCH(std::uint8_t* buffer) {
  TRK_EXCHANGE exchange;
  for (int k = 0; k < TRK_ARCH_LEN; ++k) {
    exchange.sample();
    exchange.setpin(MODE | SDI, 0);
    clock_pulse(exchange);
  }
  exchange.run();
  for (int k = 0; k < TRK_ARCH_LEN; ++k)
    TRK_put_buffer_bit(buffer, static_cast<unsigned>(TRK_FIRST_ARCH + k),
                       exchange.sdo(static_cast<std::size_t>(k)) != 0);
  return 1;
}

std::int16_t TRK_CLOCK_ONES(std::int16_t num) {
  for (std::int16_t i = 0; i < num; ++i) {
    TRK_SETPIN(SDI, 1);
    clock_pulse();
  }
  return 0;
}

std::int16_t TRK_GET_ID(TRK_STRUCT* device) {
  if (device == nullptr)
    return -1;
  TRK_ACTIVE = device;
  TRK_ENABLE();
  TRK_GOTO_IDLE();
  // The idle sequence given once more in the idle state makes the device
  // put its id on SDO, least significant bit first.
  TRK_EXCHANGE exchange;
  goto_idle(exchange);
  for (int i = 0; i < kIdBits; ++i) {
    exchange.sample();
    exchange.setpin(MODE | SDI, 0);
    clock_pulse(exchange);
  }
  exchange.run();
  std::int16_t id = 0;
  for (int i = 0; i < kIdBits; ++i)
    id = static_cast<std::int16_t>(id | (exchange.sdo(static_cast<std::size_t>(i)) << i));
  TRK_DISABLE();
  return id;
}
