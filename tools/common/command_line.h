// What the four programs' command lines share beyond their own arguments:
// --help and --version, and saying how an argument was read when that may
// not be what was meant.
#ifndef TARNIK_COMMAND_LINE_H
#define TARNIK_COMMAND_LINE_H

// True when the only argument is exactly "--help" or "-h": the program
// prints its usage and ends with 0. A file of that name is still reached
// as ./--help.
bool asks_for_help(int argc, char** argv);

// When the only argument is exactly "--version": prints the project's
// version line and returns true; the program then ends with
// shown_exit_code().
bool prints_version(int argc, char** argv);

// How a program reaches the device, for what --help says of the port
// variables after its usage text.
enum class PortUse {
  numbered,  // trk_prog: the port number picks TARNIK_PORT0, 1 or 2
  port_1,    // trk_read: always port 1, TARNIK_PORT1
  none,      // the converters: no device, no port variable
};

// The lines --help shows after the usage text, which stays as it is: which
// port variables choose the cable (or that the program reads none) and
// where they are described (man tarnik-ports).
void print_port_help(const char* program, PortUse use);

// After --help or --version: 0 when standard output took everything,
// else 1 after one error line (a full disk, a closed pipe).
int shown_exit_code();

// trk_prog reads its second argument by its first character and its third
// only when it is exactly "s" or "S", and ignores the rest; scripts rely
// on that. Where that reading may not be what was meant, one warning line
// a doubtful argument says how it was read.
void warn_about_program_arguments(int argc, char** argv);

#endif
