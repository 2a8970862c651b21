#include "trk_conv_date.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <locale.h>

#include "error_line.h"

namespace {

constexpr const char* TRK_date_format = "%a %b %d %H:%M:%S %Y\n";

// The moment to show and the calendar it is shown in: UTC for a moment
// given by SOURCE_DATE_EPOCH, local time for the calendar time.
bool TRK_header_moment(std::tm* moment) {
  std::time_t seconds = 0;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr) {
    if (TRK_PARSE_SOURCE_DATE_EPOCH(epoch, &seconds))
      return gmtime_r(&seconds, moment) != nullptr;
    write_error_line(
        "SOURCE_DATE_EPOCH is not a number of seconds since 1970-01-01 00:00:00 UTC (0 to " +
        std::to_string(TRK_last_epoch_second) + "); the JEDEC header takes the calendar time");
  }
  seconds = std::time(nullptr);
  return localtime_r(&seconds, moment) != nullptr;
}

}  // namespace

bool TRK_PARSE_SOURCE_DATE_EPOCH(const char* text, std::time_t* seconds) {
  if (*text == '\0')
    return false;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9')
      return false;
    value = value * 10 + (*c - '0');
    // Checked at every digit, so the sum never comes near overflowing.
    if (value > TRK_last_epoch_second)
      return false;
  }
  *seconds = static_cast<std::time_t>(value);
  return true;
}

void TRK_JEDEC_DATE_TEXT(char* datestr, std::size_t size) {
  std::tm moment{};
  std::size_t written = 0;
  if (TRK_header_moment(&moment)) {
    // The C locale keeps the names English whatever locale the program runs in.
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale != static_cast<locale_t>(nullptr)) {
      written = strftime_l(datestr, size, TRK_date_format, &moment, c_locale);
      freelocale(c_locale);
    } else {
      written = std::strftime(datestr, size, TRK_date_format, &moment);
    }
  }
  // Without a clock the date line stays empty; the layout keeps its lines.
  if (written == 0)
    std::snprintf(datestr, size, "\n");
}
