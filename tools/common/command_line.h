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
// version line and returns true; the program then ends with 0.
bool prints_version(int argc, char** argv);

// trk_prog reads its second argument by its first character and its third
// only when it is exactly "s" or "S", and ignores the rest; scripts rely
// on that. Where that reading may not be what was meant, one warning line
// a doubtful argument says how it was read.
void warn_about_program_arguments(int argc, char** argv);

#endif
