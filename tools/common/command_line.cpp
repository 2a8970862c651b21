#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "quoted_text.h"

namespace {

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

void warn_about_program_arguments(int argc, char** argv) {
  if (argc > 2) {
    const char* second = argv[2];
    const std::string reading = second_argument_reading(second[0]);
    if (reading.empty()) {
      warn((second[0] == '\0' ? std::string("the empty second argument") : quoted_text(second)) +
           " means nothing (0, 1 or 2 for a port, r for a trace, s to secure); port 1 is used");
    } else if (second[1] != '\0') {
      warn(quoted_text(second) + " was read as " + second[0] +
           " (only its first character counts): " + reading);
    }
  }
  if (argc > 3 && std::strcmp(argv[3], "s") != 0 && std::strcmp(argv[3], "S") != 0)
    warn(quoted_text(argv[3]) + " was ignored: only s or S as the third argument secures");
  for (int i = 4; i < argc; ++i)
    warn(quoted_text(argv[i]) + " was ignored: trk_prog takes at most three arguments");
}
