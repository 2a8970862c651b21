// The creation date in the JEDEC file's header.
//
// It is the calendar time in local time, unless SOURCE_DATE_EPOCH holds a
// number of seconds since 1970-01-01 00:00:00 UTC: then it is that moment
// in UTC, so that converting one stream file twice gives equal files.
#ifndef TARNIK_TRK_CONV_DATE_H
#define TARNIK_TRK_CONV_DATE_H

#include <cstddef>
#include <ctime>

// The latest moment whose year has four digits: 9999-12-31 23:59:59 UTC.
constexpr long long TRK_last_epoch_second = 253402300799LL;

// Reads `text` as SOURCE_DATE_EPOCH: decimal digits only, 0 to
// TRK_last_epoch_second. False (and *seconds untouched) for anything else.
bool TRK_PARSE_SOURCE_DATE_EPOCH(const char* text, std::time_t* seconds);

// The header's date text, as in "Mon Jan 01 12:00:00 1996\n", in English
// whatever the locale. A SOURCE_DATE_EPOCH that doesn't read as a number
// gets one line on the error stream and the calendar time is taken.
void TRK_JEDEC_DATE_TEXT(char* datestr, std::size_t size);

#endif
