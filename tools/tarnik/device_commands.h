// tarnik's commands, each from a parsed command line to an exit code.
#ifndef TARNIK_TARNIK_DEVICE_COMMANDS_H
#define TARNIK_TARNIK_DEVICE_COMMANDS_H

#include "run.h"

int program_command(Run& run);
int verify_command(Run& run);
int read_command(Run& run);
int erase_command(Run& run);
int blank_check_command(Run& run);
int id_command(Run& run);
int ports_command(Run& run);

#endif
