// tarnik's commands, each from a parsed command line to an exit code.
#ifndef TARNIK_TARNIK_DEVICE_COMMANDS_H
#define TARNIK_TARNIK_DEVICE_COMMANDS_H

#include <memory>

#include "run.h"
#include "tarnik.h"

struct DeviceDeleter {
  void operator()(TRK_STRUCT* device) const { TRK_DELETE(device); }
};
using Device = std::unique_ptr<TRK_STRUCT, DeviceDeleter>;

// A descriptor for the run's port, with or without a stream image, after
// the run's one timing of the timer; null after the trouble was told
// (its exit code in `*code`).
Device new_device(Run& run, bool with_image, int* code);

// The design's file as the lines name it; - is standard input.
std::string named_design(const std::string& file);

// The design file of program and verify, read and checked before the port
// is looked for, so that a file that won't do is told first: kDone, or the
// code of the trouble told. The command then takes it.
int check_design_first(Run& run);

int program_command(Run& run);
int verify_command(Run& run);
int read_command(Run& run);
int erase_command(Run& run);
int blank_check_command(Run& run);
int id_command(Run& run);
int ports_command(Run& run);
int doctor_command(Run& run);

#endif
