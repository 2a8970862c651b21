// One run of tarnik: what the command line asked for, what the command
// found, and how that is told (text, JSON, -v steps, exit code).
#ifndef TARNIK_TARNIK_RUN_H
#define TARNIK_TARNIK_RUN_H

#include <chrono>
#include <string>
#include <vector>

#include "json_object.h"
#include "port_option.h"

struct TRK_STRUCT;

// Exit codes, as cmp and diff have them.
constexpr int kDone = 0;     // done, and as asked
constexpr int kFound = 1;    // the device differs, is not blank, is no TARNIK, or failed
constexpr int kTrouble = 2;  // usage, a file that can't be read or is refused, no port

enum class Verbosity { quiet, normal, verbose };

struct Options {
  std::string command;
  std::string file;  // the operand: FILE or OUT
  const char* port_spec = nullptr;
  Verbosity verbosity = Verbosity::normal;
  bool json = false;
  bool force = false;
  bool secure = false;
  std::string trace;  // empty: no trace
  bool ues_given = false;
  std::string ues;
  std::string format;        // "", "jed" or "isp"
  bool values_only = false;  // ports: only the --port values, one a line
};

// What the command found, for the text and the JSON object.
struct Outcome {
  std::string result;              // one word or two: "programmed", "differs", "blank", ...
  std::vector<std::string> lines;  // the text for standard output
  int device_id = -1;              // -1: not read
  int secured = -1;                // -1: not known; else 0 or 1
  std::string file_kind;           // "jedec", "stream" or empty
  bool compared = false;           // differing_links holds a comparison
  std::vector<int> differing_links;
  int cells_not_blank = -1;
  std::string error;
  std::vector<JsonObject> ports;
  std::vector<std::string> notes;  // of `ports`: what could not be looked at
};

struct Run {
  Options options;
  ChosenPort port;
  Outcome outcome;
  bool told = false;  // the outcome has been written out
  std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
};

// Ends the command: the outcome as text or JSON on standard output, then
// `code` (kTrouble when standard output can't take it).
int finish(Run& run, int code);

// One trouble line, "tarnik: <message>", on the error stream; the run then
// finishes with kTrouble.
int trouble(Run& run, const std::string& message);

// A failure of the device work ("tarnik: <message>" on the error stream),
// finished with kFound.
int failure(Run& run, const std::string& result, const std::string& message);

// A warning line, "tarnik: warning: <message>", unless -q.
void warning(const Run& run, const std::string& message);

// With -v, "tarnik: <step>: <what>" and the time since the last step.
void step_done(Run& run, const std::string& step, const std::string& what);

// "port 1 (0x378)" or the back end's port value: where the device was looked for.
std::string port_words(const Run& run);

#endif
