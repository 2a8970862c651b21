// The device operations: program, read, verify and secure a TARNIK, each a
// fixed script of the serial protocol with the device's work timed by
// TRK_WAIT.
#include <cstdio>
#include <cstdlib>

#include "tarnik.h"
#include "trk_bits.h"
#include "trk_port.h"
#include "trk_rows_later.h"
#include "trk_time.h"

namespace {

// How long the device's own work may take, in milliseconds.
constexpr std::int16_t kEraseMs = 110;
constexpr std::int16_t kProgramMs = 85;
constexpr std::int16_t kLoadMs = 1;

void report_progress(const char* step, std::int16_t rows_done, std::int16_t rows_total) {
  if (TRK_PROGRESS != nullptr)
    TRK_PROGRESS(step, rows_done, rows_total);
}

void report_done() {
  if (TRK_PROGRESS != nullptr)
    TRK_PROGRESS(nullptr, 0, 0);
}

// Enable the lines and bring the device from any state to the shift state.
void open_exchange() {
  TRK_ENABLE();
  TRK_GOTO_IDLE();
  TRK_CHANGE_STATE();
}

void close_exchange() {
  TRK_GOTO_IDLE();
  TRK_DISABLE();
}

// Load `command`, enter the execute state; the caller then clocks its bits
// and calls leave_execute.
void enter_execute(std::uint8_t command) {
  TRK_SHIFT_COMMAND(command);
  TRK_CHANGE_STATE();
}

void leave_execute() {
  TRK_CHANGE_STATE();
}

// One execute pulse of `command`, then the device's work gets its time.
void run_command(std::uint8_t command, std::int16_t wait_ms) {
  enter_execute(command);
  TRK_EXECUTE_COMMAND();
  TRK_WAIT(wait_ms);
  leave_execute();
}

// Sets TRK_ACTIVE and reads the device's id; anything but `expected` is
// told, and the operation sends nothing else.
bool device_id_is(TRK_STRUCT* device, std::uint8_t expected) {
  TRK_ACTIVE = device;
  const std::int16_t id = TRK_GET_ID(device);
  TRK_FOUND_ID = id;
  if (id != expected) {
    TRK_PRINTF("Error- expected device id %i, found %i\n", expected, id);
    return false;
  }
  return true;
}

}  // namespace

TRK_PROGRESS_HOOK TRK_PROGRESS = nullptr;
std::int16_t TRK_FOUND_ID = -1;

std::int16_t TRK_PROGRAM(TRK_STRUCT* device) {
  if (device == nullptr || device->stream == nullptr)
    return -1;
  if (!device_id_is(device, device->stream[0]))
    return TRK_WRONG_DEVICE;
  std::uint8_t* buffer = device->stream + 1;

  open_exchange();
  run_command(CMD_ERASE, kEraseMs);
  TRK_PRINTF("\nErased...\n");
  TRK_PRINTF("Programming ");
  const auto rows = static_cast<std::int16_t>(device->rows + 1);
  report_progress("program", 0, rows);
  // Each row's bits end with its own row address, which selects the row.
  for (std::int16_t row = 0; row <= device->rows; ++row) {
    enter_execute(CMD_SHIFT_DATA);
    TRK_SHIFT_DATA(buffer, row);
    leave_execute();
    run_command(CMD_PROGRAM, kProgramMs);
    report_progress("program", static_cast<std::int16_t>(row + 1), rows);
  }
  enter_execute(CMD_SHIFT_ARCH);
  TRK_SHIFT_ARCH(buffer);
  leave_execute();
  run_command(CMD_PROGRAM, kProgramMs);
  close_exchange();
  report_done();
  TRK_PRINTF("\nProgramming Complete\n");
  return 1;
}

std::int16_t TRK_READ(TRK_STRUCT* device) {
  if (device == nullptr || device->stream == nullptr)
    return -1;
  if (!device_id_is(device, device->id))
    return TRK_WRONG_DEVICE;
  device->stream[0] = device->id;
  std::uint8_t* buffer = device->stream + 1;

  open_exchange();
  enter_execute(CMD_SHIFT_DATA);
  TRK_CLOCK_ONES(TRK_ROW_LEN);
  leave_execute();
  const auto rows = static_cast<std::int16_t>(device->rows + 1);
  report_progress("read", 0, rows);
  for (std::int16_t row = 0; row <= device->rows; ++row) {
    enter_execute(CMD_SHIFT_DATA);
    TRK_SHIFT_ADDRESS(row);
    leave_execute();
    run_command(CMD_LOAD, kLoadMs);
    enter_execute(CMD_SHIFT_DATA);
    // The row's bits reach the buffer once they are back, which may be
    // with the next load: nothing below needs them before that.
    TRK_store_data_later(buffer, row);
    leave_execute();
    report_progress("read", static_cast<std::int16_t>(row + 1), rows);
  }
  enter_execute(CMD_SHIFT_ARCH);
  TRK_CLOCK_ONES(TRK_ARCH_LEN);
  leave_execute();
  run_command(CMD_LOAD, kLoadMs);
  TRK_EXCHANGE::settle();
  enter_execute(CMD_SHIFT_ARCH);
  TRK_STORE_ARCH(buffer);
  close_exchange();
  report_done();
  return 1;
}

std::int16_t TRK_ROW_REGISTER_ECHO(TRK_STRUCT* device) {
  if (device == nullptr)
    return -1;
  if (!device_id_is(device, device->id))
    return TRK_WRONG_DEVICE;
  // Runs of every length from one to four, both levels: SDI changes before
  // most edges and stays before some, so a line that is late or stuck
  // shows in the bits that come back.
  const auto pattern_bit = [](int n) -> std::uint8_t {
    const int cycle = n % 20;  // 1 0 11 00 111 000 1111 0000
    static const std::uint8_t kLevels[20] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0,
                                             0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    return kLevels[cycle];
  };
  open_exchange();
  enter_execute(CMD_SHIFT_DATA);
  for (int n = 0; n < TRK_ECHO_BITS; ++n) {
    TRK_SETPIN(SDI, pattern_bit(n));
    TRK_SETPIN(SCLK, 1);
    TRK_SETPIN(SCLK, 0);
  }
  // The register now holds the pattern, its first bit next to leave: the
  // pattern once more behind it, each bit sampled before the pulse that
  // moves it out.
  TRK_EXCHANGE exchange;
  for (int n = 0; n < TRK_ECHO_BITS; ++n) {
    exchange.sample();
    exchange.setpin(SDI, pattern_bit(n));
    exchange.setpin(SCLK, 1);
    exchange.setpin(SCLK, 0);
  }
  exchange.run();
  leave_execute();
  close_exchange();
  std::int16_t wrong = 0;
  for (int n = 0; n < TRK_ECHO_BITS; ++n) {
    if (exchange.sdo(static_cast<std::size_t>(n)) != pattern_bit(n))
      ++wrong;
  }
  return wrong;
}

std::int16_t TRK_VERIFY(TRK_STRUCT* device, std::int16_t verify_ues) {
  std::int16_t device_verified = 1;
  if (device == nullptr || device->stream == nullptr)
    return -1;
  if (!device_id_is(device, device->stream[0]))
    return TRK_WRONG_DEVICE;
  const std::uint8_t* buffer = device->stream + 1;

  open_exchange();
  const auto rows = static_cast<std::int16_t>(verify_ues == 0 ? TRK_ROWS : device->rows + 1);
  report_progress("verify", 0, rows);
  for (std::int16_t row = 0; row <= device->rows; ++row) {
    // Row 44 holds the UES; without verify_ues it is left alone.
    if (verify_ues == 0 && row == TRK_ROWS)
      break;
    enter_execute(CMD_SHIFT_DATA);
    TRK_SHIFT_ADDRESS(row);
    leave_execute();
    run_command(CMD_LOAD, kLoadMs);
    enter_execute(CMD_SHIFT_DATA);
    // The row's result only fails the verify and is told, in row order:
    // it may come in with the next load, the next rows' steps going out
    // before it whatever it is.
    TRK_compare_data_later(buffer, row, [row, &device_verified](std::int16_t verified) {
      if (verified == 0) {
        device_verified = 0;
        TRK_PRINTF("Verify Fail: Row %d \n", row);
      }
    });
    leave_execute();
    report_progress("verify", static_cast<std::int16_t>(row + 1), rows);
  }
  // Select the architecture register with one pulse under its instruction,
  // load it, then compare it; a difference fails the verify like a row's.
  enter_execute(CMD_SHIFT_ARCH);
  TRK_EXECUTE_COMMAND();
  leave_execute();
  run_command(CMD_LOAD, kLoadMs);
  // Every row's message before the architecture's.
  TRK_EXCHANGE::settle();
  enter_execute(CMD_SHIFT_ARCH);
  if (TRK_VERIFY_ARCH(buffer) == 0)
    device_verified = 0;
  close_exchange();
  report_done();
  return device_verified;
}

std::int16_t TRK_SECURE() {
  // The row address 61 programs the security fuse. TRK_SHIFT_ADDRESS takes
  // no address above 44, so its bits are sent here, least significant first.
  constexpr std::uint8_t kSecurityAddressBits[] = {1, 0, 1, 1, 1, 1};

  open_exchange();
  enter_execute(CMD_SHIFT_DATA);
  TRK_SETPIN(SCLK, 0);
  for (const std::uint8_t level : kSecurityAddressBits) {
    TRK_SETPIN(SDI, level);
    TRK_SETPIN(SCLK, 1);
    TRK_SETPIN(SCLK, 0);
  }
  leave_execute();
  run_command(CMD_PROGRAM, kProgramMs);
  // No closing: the device stays in the shift state.
  return 0;
}

std::int16_t TRK_ERASE(TRK_STRUCT* device) {
  if (device == nullptr)
    return -1;
  if (!device_id_is(device, device->id))
    return TRK_WRONG_DEVICE;
  open_exchange();
  run_command(CMD_ERASE, kEraseMs);
  close_exchange();
  return 1;
}

std::int16_t TRK_BLANK_CHECK(TRK_STRUCT* device) {
  const std::int16_t read = TRK_READ(device);
  if (read != 1)
    return read;
  std::int16_t programmed = 0;
  for (int row = 0; row <= TRK_ROWS; ++row) {
    for (int column = 0; column < TRK_ROW_FUSES; ++column) {
      if (!TRK_stream_bit(device->stream, static_cast<unsigned>(TRK_row_start(row) + column)))
        ++programmed;
    }
  }
  for (int bit = 0; bit < TRK_ARCH_LEN; ++bit) {
    if (!TRK_stream_bit(device->stream, static_cast<unsigned>(TRK_FIRST_ARCH + bit)))
      ++programmed;
  }
  return programmed;
}
