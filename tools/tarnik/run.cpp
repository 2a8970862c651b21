#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_line.h"
#include "library_console.h"
#include "platform.h"
#include "quoted_text.h"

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
  if (!run.options.file.empty())
    json.add("file", run.options.file);
  if (!o.file_kind.empty())
    json.add("file_kind", o.file_kind);
  if (o.compared)
    json.add("differing_links", o.differing_links);
  if (o.cells_not_blank >= 0)
    json.add("cells_not_blank", o.cells_not_blank);
  if (run.options.command == "ports") {
    json.add("ports", o.ports);
    json.add("notes", o.notes);
  }
  if (!o.error.empty())
    json.add("error", o.error);
  return json;
}

}  // namespace

int finish(Run& run, int code) {
  run.told = true;
  std::FILE* out = results();
  if (run.options.json) {
    std::fprintf(out, "%s\n", json_of(run, code).text().c_str());
  } else if (run.options.verbosity != Verbosity::quiet) {
    for (const std::string& line : run.outcome.lines)
      std::fprintf(out, "%s\n", line.c_str());
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    write_error_line(std::string("tarnik: standard output: ") + std::strerror(errno));
    return kTrouble;
  }
  return code;
}

int trouble(Run& run, const std::string& message) {
  // Every line of it is tarnik's.
  std::size_t start = 0;
  for (std::size_t end = message.find('\n'); end != std::string::npos;
       end = message.find('\n', start)) {
    write_error_line("tarnik: " + message.substr(start, end - start));
    start = end + 1;
  }
  write_error_line("tarnik: " + message.substr(start));
  run.outcome.result = "trouble";
  run.outcome.error = message;
  run.outcome.lines.clear();
  return finish(run, kTrouble);
}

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
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '2') {
    char base[8];
    std::snprintf(base, sizeof base, "0x%X",
                  static_cast<unsigned>(PARALLEL_PORT_BASES[name[0] - '0']));
    return "port " + name + " (" + base + ")";
  }
  return quoted_text(name);
}
