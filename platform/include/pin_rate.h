// How fast a run may change the lines: its pin rate, in line states a
// second at most (tarnik's --pin-rate, TARNIK_PIN_RATE for every program).
//
// The device's timing was drawn for an ISA port, about one line state a
// microsecond: that is the default and the most a run may ask. A slower
// rate helps where the lines can't keep up (long wires, a slow level
// shifter). Only the shifting slows: the device's own waits are timed as
// ever. Every back end honours the rate of the run when it opens its port:
// an FTDI chip through its baud divisor, the other ports by waiting between
// line states, the virtual PC in virtual time.
#ifndef TARNIK_PIN_RATE_H
#define TARNIK_PIN_RATE_H

#include <cstdint>
#include <string>

// The default and the most: an ISA port's pace.
constexpr std::uint32_t kPinRateMax = 1000000;

// The variable that sets the rate for any program.
constexpr const char kPinRateVariable[] = "TARNIK_PIN_RATE";

// "100k", "1M", "10000": a whole number of line states a second, with k
// for thousands and M for millions, from 1 to kPinRateMax. False with
// `why`, what is wrong with the text (without the name of what gave it).
bool parse_pin_rate(const std::string& text, std::uint32_t& rate, std::string& why);

// The rate of the ports opened from now on, whatever TARNIK_PIN_RATE says
// (tarnik's --pin-rate; a program that tries rates in turn ends its run
// with end_run before it sets the next). A rate above kPinRateMax is taken
// as kPinRateMax; 0 hands the choice back to TARNIK_PIN_RATE.
void set_pin_rate(std::uint32_t rate);

// The rate a port opened now runs at: set_pin_rate's, else
// TARNIK_PIN_RATE's (unset or empty: kPinRateMax). False with the one
// error line, "TARNIK_PIN_RATE: <what is wrong>", for a variable that
// holds no rate: the port must then not be opened.
bool pin_rate_for_run(std::uint32_t& rate, std::string& error);

// A rate for a person, in the form --pin-rate takes: "1M", "100k", "2930".
std::string pin_rate_text(std::uint32_t rate);

// Timer input clocks (1 193 182 a second) a line state lasts at least at
// `rate`, rounded up so that none is shorter than the rate allows; 0 at
// kPinRateMax, where nothing is added to what a port access takes.
std::uint64_t line_state_clocks(std::uint32_t rate);

#endif
