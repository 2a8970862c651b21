// The row readers of TRK_READ and TRK_VERIFY as later exchanges (see
// TRK_EXCHANGE::run_later): the same steps, trace and result as
// TRK_STORE_DATA and TRK_COMPARE_DATA, handed on once the platform has the
// samples, so that a buffering back end may bring a row's replies back in
// the round that confirms the next row's load. The loop goes on with the
// next row either way; TRK_EXCHANGE::settle() waits for the last.
#ifndef TARNIK_TRK_ROWS_LATER_H
#define TARNIK_TRK_ROWS_LATER_H

#include <cstdint>
#include <functional>

// The row's bits go into `buffer`, which must stay until they are in.
void TRK_store_data_later(std::uint8_t* buffer, std::int16_t row);

// `done` gets what TRK_COMPARE_DATA would return.
void TRK_compare_data_later(const std::uint8_t* buffer, std::int16_t row,
                            std::function<void(std::int16_t verified)> done);

#endif
