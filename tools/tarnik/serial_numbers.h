// Serial UES for a tray: a UES pattern with one number in it (BOARD%04d),
// and the file that holds the next number to give out.
//
// The file holds the next number as decimal text on one line. A run takes
// the numbers for all its devices at once, under the file's lock (an
// exclusive flock on the serial file itself, so that every name of it,
// hard links included, meets the one lock; no lock file is made), and
// writes the number in place, under that lock, before any device is
// driven, so that the file stays one file under all its names and a run
// never reads it half written. What is not a regular file is refused;
// after about a second of waiting for another run's lock the run says so
// and waits on: a number handed to a device is out of the
// file before the device is touched, so a crash, a signal or a second run can never hand it out
// again. When the run is over, the numbers at the end of its range whose devices were never driven
// past the id check are given back, if the file still holds what this run wrote (no other run took
// numbers meanwhile). A number of a device that failed once programming had begun stays used: that
// device may carry it.
#ifndef TARNIK_TARNIK_SERIAL_NUMBERS_H
#define TARNIK_TARNIK_SERIAL_NUMBERS_H

#include <string>

// A UES pattern: text with exactly one conversion, %d or %0Nd (N 1 to 8);
// %% is a percent sign. False with what is wrong.
bool check_ues_pattern(const std::string& pattern, std::string& error);

// What a device keeps of a UES text: its first eight bytes, fewer where
// the eighth would split a character (a byte of no character counts as
// one).
std::string ues_kept(const std::string& ues);

// The warning for a UES text longer than a device keeps, "" for one it
// keeps whole.
std::string ues_cut_warning(const std::string& ues);

// The pattern filled with `number`.
std::string ues_of(const std::string& pattern, long long number);

struct SerialRange {
  long long first = 0;  // the first number taken
  int count = 0;        // how many
};

// Takes `count` numbers from the file at `path`: true with the range, the
// file then holding the number after it; false with the one line that says
// why (no such file, not a number, a number that would not fit the UES,
// the lock or the write failed), the file as it was.
bool take_serial_numbers(const std::string& path, const std::string& pattern, int count,
                         SerialRange& taken, std::string& error);

// Gives the numbers from `first_unused` to the end of `taken` back: the
// file then holds `first_unused`, unless it no longer holds the number
// after `taken` (another run took numbers since), when it stays as it is.
// True when the file is as it should be, `given_back` telling whether the
// numbers went back; false with the line that says why.
bool give_back_serial_numbers(const std::string& path, const SerialRange& taken,
                              long long first_unused, bool& given_back, std::string& error);

#endif
