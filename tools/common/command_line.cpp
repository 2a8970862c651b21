/*
 * Answers --help and --version and warns about doubtful arguments, without changing how any
 * argument is read. Both requests are matched only as the sole argument, so an extra word leaves
 * the command line to the program. Help and version text goes to standard output, and
 * shown_exit_code then turns a failed write there into exit code 1. Warnings go through warn to
 * the error stream and leave the exit code alone.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "port_help.h"
#include "quoted_text.h"
#include "tarnik_version.h"

namespace {

// The count is tested first, so argv[1] is read only when it exists.
bool only_argument_is(int argc, char** argv, const char* word) {
  return argc == 2 && std::strcmp(argv[1], word) == 0;
}

// How trk_prog reads a second argument whose first character is `c`.
std::string second_argument_reading(char c) {
  switch (c) {
    case '0':
    case '1':
    case '2':
      return std::string("port ") + c + " is used";
    case 'r':
    case 'R':
      return "the pin trace goes to trk_prog.dbg, on port 1";
    case 's':
    case 'S':
      return "the device will be secured, on port 1";
    default:
      return "";
  }
}

}  // namespace

bool asks_for_help(int argc, char** argv) {
  return only_argument_is(argc, argv, "--help") || only_argument_is(argc, argv, "-h");
}

bool prints_version(int argc, char** argv) {
  if (!only_argument_is(argc, argv, "--version"))
    return false;
  std::printf("TARNIK tools %s\n", TARNIK_VERSION);
  return true;
}

void print_port_help(const char* program, PortUse use) {
  // What may stand behind a port, as the variables take it.
  const std::string forms = std::string(kPortHelpValues) +
                            "The virtual-board programs ignore them: tarnik.sim says where the "
                            "board is.\n"
                            "See man tarnik-ports.\n";
  // Points into forms, so it is valid only while that string lives.
  const char* const kForms = forms.c_str();
  switch (use) {
    case PortUse::numbered:
      std::printf(
          "\n\nThe port number chooses the cable: TARNIK_PORT0, TARNIK_PORT1 and\n"
          "TARNIK_PORT2 say what stands behind ports 0, 1 and 2:\n%s",
          kForms);
      break;
    case PortUse::port_1:
      std::printf("\n%s reads the device on port 1: TARNIK_PORT1 says what stands behind it:\n%s",
                  program, kForms);
      break;
    case PortUse::none:
      std::printf(
          "\n\n%s drives no device and reads no port variable; trk_prog and trk_read\n"
          "take the cable from TARNIK_PORT0, TARNIK_PORT1 and TARNIK_PORT2\n"
          "(see man tarnik-ports).\n",
          program);
      break;
  }
}

int shown_exit_code() {
  // The flush brings out a failure still waiting in the buffer; ferror also catches one from an
  // earlier write, which a later successful flush would not show.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
    return 0;
  report_file_error("ERROR WRITING STANDARD OUTPUT");
  return 1;
}

void warn_about_program_arguments(int argc, char** argv) {
  if (argc > 2) {
    const char* second = argv[2];
    const std::string reading = second_argument_reading(second[0]);
    // An empty argument yields an empty reading and stops here, so second[1] is never read past
    // its terminator. "2x" warns that port 2 is used; a plain "2" is silent.
    if (reading.empty()) {
      warn((second[0] == '\0' ? std::string("the empty second argument") : quoted_text(second)) +
           " means nothing (0, 1 or 2 for a port, r for a trace, s to secure); port 1 is used");
    } else if (second[1] != '\0') {
      warn(quoted_text(second) + " was read as " + second[0] +
           " (only its first character counts): " + reading);
    }
  }
  // The whole word counts here, unlike the second argument: "secure" is ignored with a warning.
  if (argc > 3 && std::strcmp(argv[3], "s") != 0 && std::strcmp(argv[3], "S") != 0)
    warn(quoted_text(argv[3]) + " was ignored: only s or S as the third argument secures");
  for (int i = 4; i < argc; ++i)
    warn(quoted_text(argv[i]) + " was ignored: trk_prog takes at most three arguments");
}
