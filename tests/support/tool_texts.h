// What the four programs print that many command-line tests compare: the
// banner, the usage text and what --help adds to it, as a program run
// directly (or under valgrind, by its path) shows them.
#ifndef TARNIK_TESTS_TOOL_TEXTS_H
#define TARNIK_TESTS_TOOL_TEXTS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port_help.h"
#include "run_program.h"

inline bool under_valgrind() {
  const char* valgrind = std::getenv("TARNIK_VALGRIND");
  return valgrind != nullptr && *valgrind != '\0';
}

// The invocation name a program run directly sees.
inline std::string invoked(const std::string& name) {
  return under_valgrind() ? sim_program(name) : name;
}

inline std::string banner(const std::string& program, const std::string& name) {
  if (program == "trk_prog")
    return name + " Version 1.0 -- TARNIK Program\n  \n";
  const char* version = program == "trk_read"     ? "1.0 -- TARNIK Read"
                        : program == "strmtofuse" ? "1.0 -- TARNIK ISP to JEDEC Conversion"
                                                  : "1.0 -- TARNIK Jedec to ISP Conversion";
  return name + ": version " + version + "\n";
}

inline std::string usage(const std::string& program, const std::string& name) {
  if (program == "trk_prog")
    return "Usage: " + name + " isp_filename [port_# (0|1|2)] [s (secure)]";
  if (program == "trk_read")
    return "\nUsage: trk_read isp_filename \n";
  if (program == "strmtofuse")
    return "\nUsage: strmtofuse isp_filename jed_filename ";
  return "\nUsage: fusetostrm jed_filename isp_filename  [ UES_string ]";
}

// What --help adds after the usage text: the port variables, or that a
// converter reads none.
inline std::string port_help(const std::string& program) {
  // The back ends' lines, from their table (port_help.h, made by the build).
  const std::string forms = std::string(kPortHelpValues) +
                            "The virtual-board programs ignore them: tarnik.sim says where the "
                            "board is.\n"
                            "See man tarnik-ports.\n";
  if (program == "trk_prog")
    return "\n\nThe port number chooses the cable: TARNIK_PORT0, TARNIK_PORT1 and\n"
           "TARNIK_PORT2 say what stands behind ports 0, 1 and 2:\n" +
           forms;
  if (program == "trk_read")
    return "\ntrk_read reads the device on port 1: TARNIK_PORT1 says what stands behind it:\n" +
           forms;
  return "\n\n" + program +
         " drives no device and reads no port variable; trk_prog and trk_read\n"
         "take the cable from TARNIK_PORT0, TARNIK_PORT1 and TARNIK_PORT2\n"
         "(see man tarnik-ports).\n";
}

// `text` with the first `from` replaced by `to`; a `from` that isn't there
// fails the test.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

#endif
