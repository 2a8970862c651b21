#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "design.h"
#include "device_log.h"
#include "error_line.h"
#include "output_file.h"
#include "pin_trace.h"
#include "platform.h"
#include "quoted_text.h"
#include "termination_signals.h"
#include "tarnik.h"
#include "trk_port.h"

namespace {

JsonObject json_of(const Run& run, int code) {
  const Outcome& o = run.outcome;
  JsonObject json;
  json.add("command", run.options.command);
  json.add("result", o.result);
  json.add("exit_code", code);
  // `ports` looks at no device.
  if (run.options.command != "ports") {
    json.add("port", run.port.name);
    if (run.pin_rate != 0)
      json.add("pin_rate", static_cast<long>(run.pin_rate));
    else
      json.add_null("pin_rate");
    if (o.device_id >= 0) {
      json.add("device_id", o.device_id);
      json.add("tarnik", o.device_id == 8);
    } else {
      json.add_null("device_id");
      json.add_null("tarnik");
    }
    if (o.secured >= 0)
      json.add("secured", o.secured == 1);
    else
      json.add_null("secured");
  }
  if (!run.options.design_name.empty())
    add_file_name(json, "file", run.options.design_name);
  else if (!run.options.file.empty())
    add_file_name(json, "file", run.options.file);
  if (!o.file_kind.empty())
    json.add("file_kind", o.file_kind);
  if (o.compared)
    json.add("differing_links", o.differing_links);
  if (o.cells_not_blank >= 0)
    json.add("cells_not_blank", o.cells_not_blank);
  // The UES `id` read, as text; null for a secured device, which shows none.
  if (run.options.command == "id" && o.device_id == 8) {
    if (o.id_ues)
      json.add("ues", escaped_text(o.ues));
    else
      json.add_null("ues");
  }
  if (run.options.command == "ports") {
    json.add("ports", o.ports);
    json.add("notes", o.notes);
  }
  if (run.options.command == "doctor") {
    json.add("ids", o.ids);
    json.add("checks", o.checks);
    json.add("readings", o.readings);
    if (o.steady_rate >= 0)
      json.add("steady_pin_rate", o.steady_rate);
    else
      json.add_null("steady_pin_rate");
  }
  // A run that stopped: where, and what that left on the device.
  if (!run.step.empty() && (o.result == "interrupted" || o.result == "trouble")) {
    json.add("step", run.step);
    const std::string holds = device_holds(run);
    if (!holds.empty())
      json.add("device_holds", holds);
  }
  if (!o.error.empty())
    json.add("error", o.error);
  return json;
}

// Adds `line` to the outcome's error, one message a line.
void add_error(Run& run, const std::string& line) {
  // Messages are joined by "; ", so a second one does not replace the first: "a" and then "b" give
  // "a; b".
  if (!run.outcome.error.empty())
    run.outcome.error += "; ";
  run.outcome.error += line;
}

// False, with the line told, when the trace could not be written whole.
// A trace left to the program that holds the port or board is only told.
bool tell_trace_end(Run& run, const PinTraceEnd& trace) {
  const std::string name = printable(trace.name);
  // Looked at before the error, and counted as success, so a trace left alone does not change the
  // exit code.
  if (trace.left_alone) {
    write_error_line("tarnik: " + name +
                     ": left as it is: another program holds the port or the board, and the "
                     "trace is its run's");
    return true;
  }
  if (trace.error == 0)
    return true;
  const std::string line = name + ": " + std::strerror(trace.error);
  write_error_line("tarnik: " + line);
  add_error(run, line);
  return false;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

// The progress hook is a plain function with no argument for the run, so the run is kept here. It
// has to outlive the progress calls that follow its begin_step.
Run* counted_run = nullptr;
TRK_PROGRESS_HOOK shown_progress = nullptr;

void count_rows(const char* step, std::int16_t rows_done, std::int16_t rows_total) {
  // A call with a null step leaves the count as it was, so the rows done are still known when the
  // run stops; the call is passed on all the same.
  if (step != nullptr && counted_run != nullptr)
    counted_run->rows_done = rows_done;
  if (shown_progress != nullptr)
    shown_progress(step, rows_done, rows_total);
}

// The run's words on a device it stopped in: the step, what it holds, and
// what to do, for the error stream.
std::string stopped_words(const Run& run) {
  const std::string holds = device_holds(run);
  if (holds.empty())
    return "";
  std::string words = " during " + run.step + "; the device holds: " + holds;
  if (run.step == "program" || run.step == "verify" || run.step == "secure" || run.step == "erase")
    words += "; run 'tarnik " + std::string(run.options.command) + "' again";
  return words;
}

// The device's line in --log, once the device is let go and before it is
// told: a line that could not be written is trouble.
int log_device(Run& run, int code) {
  if (!device_log_open() || run.options.command == "ports")
    return code;
  DeviceRecord record;
  record.time = run.began_at;
  record.command = run.options.command;
  // The port as --port gave it, else the one the run took by itself.
  record.port = run.options.port_spec != nullptr ? run.options.port_spec : run.port.name;
  record.identity = run.outcome.port_identity;
  if (run.options.command == "program" || run.options.command == "verify")
    record.file = run.options.design_name.empty() ? run.options.file : run.options.design_name;
  record.fuse_checksum = run.outcome.fuse_checksum;
  record.ues = run.outcome.ues;
  record.result = run.outcome.result;
  record.exit_code = run.signal != 0 ? 128 + run.signal : code;
  record.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.began).count();
  record.error = run.outcome.error;
  std::string error;
  if (append_device_record(record, error))
    return code;
  write_error_line("tarnik: " + error);
  add_error(run, error);
  return kTrouble;
}

}  // namespace

// An output asked for that could not be written, or a device not let go
// whole, is trouble; the device's result stays in the JSON object.
int end_device_run(Run& run, int code) {
  // Only the first call can turn the code into kTrouble. A caller that ends the device run early
  // must hand the code it got back to finish, or the trouble is lost from the exit code.
  if (run.ended)
    return code;
  run.ended = true;
  PinTraceEnd trace;
  const RunEnd end = end_traced_run(run.held_elsewhere, trace);
  // The message is shown either way, but becomes part of the run's error only when the end was not
  // intact.
  if (!end.message.empty()) {
    write_error_line(end.message);
    if (!end.intact)
      add_error(run, end.message);
  }
  // A signal noted already, as by stopped, is kept over one that came while the run was ending.
  if (end.signal != 0 && run.signal == 0)
    run.signal = end.signal;
  const bool traced = tell_trace_end(run, trace);
  if (!end.intact || !traced)
    code = kTrouble;
  return code;
}

void begin_step(Run& run, const char* step) {
  // The test keeps count_rows from being saved as the hook it passes calls on to; from the second
  // step on it would otherwise call itself without end.
  if (TRK_PROGRESS != count_rows) {
    shown_progress = TRK_PROGRESS;
    TRK_PROGRESS = count_rows;
  }
  counted_run = &run;
  run.step = step;
  run.rows_done = 0;
}

std::string device_holds(const Run& run) {
  const int rows = TRK_ROWS + 1;
  if (run.step == "program") {
    if (run.rows_done == 0)
      return "erased, or what it held before";
    if (run.rows_done >= rows)
      return "every row programmed, the architecture bits erased";
    return "rows 0 to " + std::to_string(run.rows_done - 1) + " of " + std::to_string(rows) +
           " programmed, the rest erased";
  }
  if (run.step == "verify")
    return "programmed, not verified";
  if (run.step == "secure")
    return "programmed and verified, perhaps not secured";
  if (run.step == "erase")
    return "erased, or what it held before";
  if (run.step == "erase check")
    return "erased, not read back";
  return "";
}

bool open_run_trace(Run& run) {
  if (!open_pin_trace(run.options.trace, TraceLinks::followed))
    return false;
  // Two outputs of one run are never one file.
  guard_output_path(run.options.trace,
                    "the same file as the pin trace " + printable(run.options.trace));
  return true;
}

int stopped(Run& run, const RunStopped& stop) {
  // Lines gathered before the stop would read as a result, so none of them reach standard output.
  run.outcome.lines.clear();
  if (stop.signal == 0) {
    // The port's or the board's own line, as every program tells it.
    write_error_line(stop.message);
    run.outcome.result = "trouble";
    run.outcome.error = stop.message;
    // Must be set before finish, which hands it to the run's end, where it decides about the pin
    // trace.
    run.held_elsewhere = stop.held_elsewhere;
    const std::string words = stopped_words(run);
    if (!words.empty())
      write_error_line("tarnik: stopped" + words);
    return finish(run, kTrouble);
  }
  if (!stop.message.empty())
    write_error_line(stop.message);
  run.signal = stop.signal;
  run.outcome.result = "interrupted";
  const std::string line =
      std::string("interrupted by ") + signal_name(stop.signal) + stopped_words(run);
  write_error_line("tarnik: " + line);
  add_error(run, line);
  return finish(run, 128 + stop.signal);
}

int finish(Run& run, int code) {
  code = end_device_run(run, code);
  code = log_device(run, code);
  if (run.signal != 0)
    code = 128 + run.signal;
  run.told = true;
  std::FILE* out = stdout;
  if (run.options.json) {
    std::fprintf(out, "%s\n", json_of(run, code).text().c_str());
  } else if (run.options.verbosity != Verbosity::quiet) {
    for (const std::string& line : run.outcome.lines)
      std::fprintf(out, "%s\n", line.c_str());
  }
  const bool shown = std::fflush(out) == 0 && std::ferror(out) == 0;
  if (!shown)
    write_error_line(std::string("tarnik: standard output: ") + std::strerror(errno));
  if (run.signal != 0)
    end_by_termination_signal(run.signal);
  return shown ? code : kTrouble;
}

void write_tarnik_lines(const std::string& message) {
  std::size_t start = 0;
  for (std::size_t end = message.find('\n'); end != std::string::npos;
       end = message.find('\n', start)) {
    write_error_line("tarnik: " + message.substr(start, end - start));
    start = end + 1;
  }
  write_error_line("tarnik: " + message.substr(start));
}

int trouble(Run& run, const std::string& message) {
  write_tarnik_lines(message);
  run.outcome.result = "trouble";
  run.outcome.error = message;
  run.outcome.lines.clear();
  return finish(run, kTrouble);
}

// Unlike trouble, this keeps the outcome's lines, so text already found about the device still
// goes to standard output.
int failure(Run& run, const std::string& result, const std::string& message) {
  write_error_line("tarnik: " + message);
  run.outcome.result = result;
  run.outcome.error = message;
  return finish(run, kFound);
}

void warning(const Run& run, const std::string& message) {
  if (run.options.verbosity != Verbosity::quiet)
    write_error_line("tarnik: warning: " + message);
}

void step_done(Run& run, const std::string& step, const std::string& what) {
  // The clock is read and reset at each call, and the time shown covers everything since the
  // previous step_done, not just the work of this step.
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - run.step_start).count();
  run.step_start = now;
  if (run.options.verbosity != Verbosity::verbose)
    return;
  char time[32];
  std::snprintf(time, sizeof time, " (%.1f ms)", ms);
  write_error_line("tarnik: " + step + ": " + what + time);
}

std::string port_words(const Run& run) {
  const std::string& name = run.port.name;
  // The digit is used as an index into the port bases, so only a lone 0, 1 or 2 gets here; a
  // longer name, such as a device path, is quoted instead.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '2') {
    char base[8];
    std::snprintf(base, sizeof base, "0x%X",
                  static_cast<unsigned>(PARALLEL_PORT_BASES[name[0] - '0']));
    return "port " + name + " (" + base + ")";
  }
  return quoted_text(name);
}
