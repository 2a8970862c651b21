// One run of tarnik: what the command line asked for, what the command
// found, and how that is told (text, JSON, -v steps, exit code).
#ifndef TARNIK_TARNIK_RUN_H
#define TARNIK_TARNIK_RUN_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json_object.h"
#include "port_option.h"

struct TRK_STRUCT;
struct RunStopped;

// Exit codes, as cmp and diff have them.
constexpr int kDone = 0;     // done, and as asked
constexpr int kFound = 1;    // the device differs, is not blank, is no TARNIK, or failed
constexpr int kTrouble = 2;  // usage, a file that can't be read or is refused, no port

enum class Verbosity { quiet, normal, verbose };

struct Options {
  std::string command;
  std::string file;  // the operand: FILE or OUT
  // A tray's worker: the design's name as the tray was given it, its
  // bytes on standard input (file is then "-"); empty otherwise.
  std::string design_name;
  const char* port_spec = nullptr;
  // A tray's worker whose port came from --ports=all: what its port's
  // lines say chose it ("--ports=all"); null otherwise ("--port").
  const char* port_chosen_by = nullptr;
  Verbosity verbosity = Verbosity::normal;
  bool json = false;
  bool force = false;
  bool secure = false;
  std::string trace;  // empty: no trace
  std::string log;    // --log: empty, none
  bool ues_given = false;
  std::string ues;
  std::string format;          // "", "jed" or "isp"
  bool values_only = false;    // ports: only the --port values, one a line
  std::uint32_t pin_rate = 0;  // --pin-rate; 0: what TARNIK_PIN_RATE says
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
  std::vector<int> ids;            // of `doctor`: the id as each read gave it
  std::vector<JsonObject> checks;  // of `doctor`: each check made, and its verdict
  // Of `doctor`: what each pin rate tried read, and the rate that read
  // steadily (-1: none).
  std::vector<JsonObject> readings;
  long steady_rate = -1;
  // For --log: the design file's fuse checksum (-1: no design read), the
  // UES the device got or holds (empty: none), what the port reached.
  long fuse_checksum = -1;
  std::string ues;
  bool id_ues = false;  // `id` shows the UES: in the JSON object too
  PortIdentity port_identity;
};

struct Run {
  Options options;
  ChosenPort port;
  std::uint32_t pin_rate = 0;  // line states a second at most; 0 before it is known
  Outcome outcome;
  bool told = false;   // the outcome has been written out
  bool ended = false;  // the device run has been ended (end_run)
  int signal = 0;      // the termination signal that ends the program, or 0
  // The port or board was found held by another program: its pin trace
  // is left alone.
  bool held_elsewhere = false;
  // The device step under way ("program", "verify", "secure", "erase",
  // "read", ...; empty before the first), and the rows it has done, for
  // what a run that stops tells of the device.
  std::string step;
  int rows_done = 0;
  std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
  // When the run began, for its line in --log.
  std::chrono::system_clock::time_point began_at = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

// Ends the command: the run ended first (the port parked and let go, the
// board written back, the pin trace finished; what went wrong there makes
// it trouble), then the outcome as text or JSON on standard output, then
// `code` (kTrouble when standard output can't take it). A termination
// signal that came during the run ends the program by it once told.
int finish(Run& run, int code);

// The device run's end before the command goes on without the device (a
// read writing its file): as finish does it; kTrouble for `code` when the
// end went wrong (told). Once only: finish then has nothing to end.
int end_device_run(Run& run, int code);

// The pin trace that --trace asks for, open before any line is driven;
// false with errno when it can't be made.
bool open_run_trace(Run& run);

// A run stopped from below the device library: a port or the board that
// could not be had or failed (its line told, trouble), or a termination
// signal (the JSON object's result "interrupted"; the program then ends by
// the signal).
int stopped(Run& run, const RunStopped& stop);

// One trouble line, "tarnik: <message>", on the error stream; the run then
// finishes with kTrouble.
int trouble(Run& run, const std::string& message);

// Every line of `message` (one a line end apart) as tarnik's own,
// "tarnik: <line>", on the error stream.
void write_tarnik_lines(const std::string& message);

// A failure of the device work ("tarnik: <message>" on the error stream),
// finished with kFound.
int failure(Run& run, const std::string& result, const std::string& message);

// The device step that begins now; its rows are counted from the device
// operations' progress.
void begin_step(Run& run, const char* step);

// What the device holds after a run stopped in its step: "erased", "rows 0
// to 15 of 45 programmed, the rest erased", ...; empty when the run never
// changed it.
std::string device_holds(const Run& run);

// A warning line, "tarnik: warning: <message>", unless -q.
void warning(const Run& run, const std::string& message);

// With -v, "tarnik: <step>: <what>" and the time since the last step.
void step_done(Run& run, const std::string& step, const std::string& what);

// "port 1 (0x378)" or the back end's port value: where the device was looked for.
std::string port_words(const Run& run);

#endif
