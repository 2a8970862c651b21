// The commands: each checks what it was given before any line is driven,
// then works through the device operations on one descriptor, whose
// creation is the run's one timer calibration.
#include "device_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "design.h"
#include "error_line.h"
#include "library_console.h"
#include "output_file.h"
#include "platform.h"
#include "program_clock.h"
#include "program_ports.h"
#include "quoted_text.h"
#include "serial_numbers.h"
#include "stream_file.h"
#include "tarnik.h"
#include "trk_fuse_layout.h"
#include "trk_conv.h"
#include "trk_jedec_doubts.h"
#include "trk_stream_check.h"
#include "trk_time.h"
#include "verify_report.h"

std::string named_design(const std::string& file) {
  return file == "-" ? "standard input" : printable(file);
}

namespace {

// The design's file as the lines name it; - is standard input.
std::string design_name(const Run& run) {
  if (!run.options.design_name.empty())
    return named_design(run.options.design_name);
  return named_design(run.options.file);
}

std::string kind_word(DesignSource source) {
  return source == DesignSource::stream_file ? "stream" : "jedec";
}

std::string kind_words(DesignSource source) {
  return source == DesignSource::stream_file ? "stream file" : "JEDEC file";
}

// The library's own words for a step that failed, on one line.
std::string library_reason() {
  std::string text = take_library_lines();
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ')
        line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

// The run's one timing of the timer channel, before its first descriptor
// (TRK_NEW then keeps it). Where the channel follows the system's
// monotonic clock its rate is known exactly: only its mode is found, in
// microseconds. Elsewhere the whole calibration runs, as a step of its own.
// False after the trouble was told.
bool time_the_timer(Run& run, int* code) {
  if (TRK_TIME_KEPT)
    return true;
  if (timer_follows_system_clock()) {
    TRK_TIME_MODE();
    step_done(run, "timer",
              std::to_string(TRK_ticks_per_ms) +
                  " counts a millisecond, from the system's monotonic clock (no calibration)");
  } else {
    if (TRK_TIME_INIT() == 1) {
      take_library_lines();
      *code = trouble(run,
                      "cannot start: the timer calibration failed: 600 ms on the timer were not "
                      "about 600 ms on the BIOS clock");
      return false;
    }
    step_done(run, "calibrate", std::to_string(TRK_ticks_per_ms) + " counts a millisecond");
  }
  TRK_TIME_KEPT = true;
  return true;
}

void drive_run_port(Run& run, TRK_STRUCT* device) {
  const std::uint16_t base = PARALLEL_PORT_BASES[run.port.number];
  device->outport = base;
  device->inport = static_cast<std::uint16_t>(base + 1);
}

std::string no_tarnik_words(int id) {
  if (id == 255)
    return "the id reads 255: no device answers (SDO stays high); check the cable, the board's "
           "power and --port";
  if (id == 0)
    return "the id reads 0: SDO stays low; check the cable, the board's power and --port";
  return "the id reads " + std::to_string(id) + ", not 8: another device";
}

// The id check before anything else is sent: true for a TARNIK.
bool device_is_tarnik(Run& run, TRK_STRUCT* device) {
  begin_step(run, "id");
  const std::int16_t id = TRK_GET_ID(device);
  run.outcome.device_id = id;
  // The port opened at the id's first line.
  const std::string opened = opened_port_words(run.port.number);
  run.outcome.port_identity = opened_port_identity(run.port.number);
  if (!opened.empty())
    step_done(run, "opened", opened);
  step_done(run, "id", std::to_string(id) + (id == TRK_DEVICE_ID ? ", a TARNIK" : ", no TARNIK"));
  return id == TRK_DEVICE_ID;
}

int not_a_tarnik(Run& run) {
  const std::string message =
      "no TARNIK on " + port_words(run) + ": " + no_tarnik_words(run.outcome.device_id);
  write_error_line("tarnik: " + message);
  // Which line is wrong is more than one id can tell.
  write_error_line("tarnik: run 'tarnik doctor' to find which line is wrong");
  run.outcome.result = "not a TARNIK";
  run.outcome.error = message;
  return finish(run, kFound);
}

// A device operation found another id than the one tarnik checked first:
// the device went away or was changed under the run.
int id_changed(Run& run) {
  take_library_lines();
  run.outcome.device_id = TRK_FOUND_ID;
  return not_a_tarnik(run);
}

// `device` when the device on its port answers as a TARNIK; else null
// after the wrong device was told (or null as it came, trouble told).
Device only_a_tarnik(Run& run, Device device, int* code) {
  if (device && !device_is_tarnik(run, device.get())) {
    *code = not_a_tarnik(run);
    device.reset();
  }
  return device;
}

// A descriptor for the run's port whose device answered as a TARNIK.
Device tarnik_device(Run& run, bool with_image, int* code) {
  return only_a_tarnik(run, new_device(run, with_image, code), code);
}

// The command's result, its line on standard output, and its exit code.
int told(Run& run, const char* result, const std::string& line, int code) {
  run.outcome.result = result;
  run.outcome.lines.push_back(line);
  return finish(run, code);
}

// The UES an image holds, as text; empty for none (every bit 0, or every
// bit 1 as an erased device reads).
std::string ues_of(const TRK_STRUCT* device) {
  char* text = TRK_UES_TO_STRING(device);
  std::string ues = text != nullptr ? text : "";
  std::free(text);
  if (ues.find_first_not_of('\xff') == std::string::npos)
    ues.clear();
  return ues;
}

// The fuse checksum of an image's links, as a JEDEC file of it sums them
// in its C field.
long fuse_checksum_of(TRK_STRUCT* device) {
  std::uint8_t* const before = TRK_BUFFER;
  TRK_BUFFER = device->stream;
  const long checksum = TRK_FUSE_CHECKSUM(TRK_JEDEC_FUSES);
  TRK_BUFFER = before;
  return checksum;
}

// Reads the device into the descriptor's image; true when it reads as a
// secured device does (every cell 0). False in `*read` when the device no
// longer answered as a TARNIK.
bool read_device(Run& run, TRK_STRUCT* device, bool* read) {
  begin_step(run, "read");
  *read = TRK_READ(device) != TRK_WRONG_DEVICE;
  if (!*read)
    return false;
  const bool secured = image_has_no_design(device);
  run.outcome.secured = secured ? 1 : 0;
  // What a program run's device got is its design's; the others tell
  // what the device holds.
  if (run.options.command != "program")
    run.outcome.ues = ues_of(device);
  step_done(run, "read",
            secured ? "every cell reads 0: secured" : "45 rows and the architecture bits");
  return secured;
}

// The shared checks of the design's file: refused (true, with the
// reason) where the device would not get what the file seems to hold.
bool refuse_design(Run& run, const std::string& bytes, DesignSource source,
                   const TRK_STRUCT* device, std::string* reason) {
  if (source == DesignSource::stream_file) {
    const int row = TRK_FIRST_MISADDRESSED_ROW(device->stream);
    if (row >= 0)
      *reason = TRK_ROW_ADDRESS_PROBLEM(device->stream, row);
    return row >= 0;
  }
  for (const TRK_JEDEC_DOUBT& doubt : TRK_JEDEC_DOUBTS(bytes)) {
    switch (doubt.kind) {
      case TRK_JEDEC_DOUBT_KIND::FUSE_CHECKSUM:
      case TRK_JEDEC_DOUBT_KIND::UNREAD_FUSE_CHECKSUM:
      case TRK_JEDEC_DOUBT_KIND::FUSES_AFTER_ETX:
      case TRK_JEDEC_DOUBT_KIND::RUN_ON_FIELD:
      case TRK_JEDEC_DOUBT_KIND::FUSES_BEYOND_COUNT:
        // A hand-edited file may be what the user wants.
        if (run.options.force) {
          warning(run, doubt.text + "; taken as it is (--force)");
          break;
        }
        *reason = doubt.text + "; --force takes it as it is";
        return true;
      case TRK_JEDEC_DOUBT_KIND::WRAPPED_NUMBER:
      case TRK_JEDEC_DOUBT_KIND::NO_ETX:
      case TRK_JEDEC_DOUBT_KIND::UNLISTED_FUSES:
        *reason = doubt.text;
        return true;
      case TRK_JEDEC_DOUBT_KIND::TRANSMISSION_CHECKSUM:
        warning(run, doubt.text);
        break;
      case TRK_JEDEC_DOUBT_KIND::SECURITY_FUSE:
        // The device is secured by --secure alone, never by the file.
        if (run.options.command == "program" && !run.options.secure)
          warning(run, design_name(run) +
                           " asks for the security fuse (G1); the device is secured only with "
                           "--secure, and this run leaves it unsecured");
        else if (run.options.command != "program")
          warning(run, design_name(run) +
                           " asks for the security fuse (G1); the device is compared without it");
        break;
    }
  }
  return false;
}

// The design in FILE, loaded and checked before the port is looked for;
// null after the trouble was told.
Device read_checked_design(Run& run, DesignSource* source, int* code) {
  const Options& options = run.options;
  const std::string name = design_name(run);
  std::string bytes;
  std::string error;
  if (!read_input(options.file, &bytes, &error)) {
    *code = trouble(run, name + ": " + error);
    return nullptr;
  }
  if (!time_the_timer(run, code))
    return nullptr;
  Device device(load_design_image(bytes, source, &error));
  if (!device) {
    const std::string reason = library_reason();
    *code =
        trouble(run, name + ": " + error + (reason.empty() ? std::string() : " (" + reason + ")"));
    return nullptr;
  }
  run.outcome.file_kind = kind_word(*source);
  run.outcome.fuse_checksum = fuse_checksum_of(device.get());
  std::string refusal;
  if (refuse_design(run, bytes, *source, device.get(), &refusal)) {
    *code = trouble(run, name + ": " + refusal + "; nothing was sent to the device");
    return nullptr;
  }
  if (options.ues_given) {
    // As fusetostrm's third argument: after the checks of the file's own fuses.
    // Cut between characters, never inside one.
    const std::string cut = ues_cut_warning(options.ues);
    if (!cut.empty())
      warning(run, cut);
    TRK_STRING_TO_UES(ues_kept(options.ues).c_str(), device.get());
  }
  step_done(run, "load", name + ", a " + kind_words(*source));
  return device;
}

// The design check_design_first read, for the command that then runs.
Device checked_design;
DesignSource checked_source = DesignSource::stream_file;

// The design for the run's port: the one read first, else read now.
Device load_checked_design(Run& run, DesignSource* source, int* code) {
  Device device;
  if (checked_design) {
    device = std::move(checked_design);
    *source = checked_source;
  } else {
    device = read_checked_design(run, source, code);
  }
  if (device)
    drive_run_port(run, device.get());
  return device;
}

// FILE's design, checked, for a device that answered as a TARNIK.
Device design_for_tarnik(Run& run, DesignSource* source, int* code) {
  return only_a_tarnik(run, load_checked_design(run, source, code), code);
}

// The fuses of an image as trk_map compares them.
Design design_of(const TRK_STRUCT* device, const std::uint8_t* image, DesignSource source,
                 const std::string& name) {
  TRK_STRUCT view = *device;
  view.stream = const_cast<std::uint8_t*>(image);
  view.own_stream = 0;
  Design design;
  design.name = name;
  std::string error;
  describe_image(&view, source, TRK_STREAM_BYTES, &design, &error);
  return design;
}

// Reads the device and compares it fuse by fuse with `expected`, the
// design's image: the report's lines (none when they are the same).
std::vector<std::string> compare_with_device(Run& run, TRK_STRUCT* device,
                                             const std::vector<std::uint8_t>& expected,
                                             DesignSource source, bool* read) {
  const bool secured = read_device(run, device, read);
  if (!*read)
    return {};
  const Design file = design_of(device, expected.data(), source, run.options.file);
  const Design found = design_of(device, device->stream, DesignSource::stream_file, "the device");
  run.outcome.differing_links = differing_links(file, found);
  run.outcome.compared = true;
  if (run.outcome.differing_links.empty())
    return {};
  return difference_report(run.outcome.differing_links, file, found, secured,
                           run.options.verbosity == Verbosity::verbose);
}

std::vector<std::uint8_t> image_of(const TRK_STRUCT* device) {
  return std::vector<std::uint8_t>(device->stream, device->stream + TRK_STREAM_BYTES);
}

}  // namespace

Device new_device(Run& run, bool with_image, int* code) {
  if (!time_the_timer(run, code))
    return nullptr;
  const std::uint16_t base = PARALLEL_PORT_BASES[run.port.number];
  Device device(
      TRK_NEW(TRK_DEVICE_ID, with_image ? 1 : 0, 0, static_cast<std::uint16_t>(base + 1), base, 1));
  if (!device) {
    const std::string reason = library_reason();
    *code = trouble(run, "cannot start: " + (reason.empty() ? "out of memory" : reason));
  }
  return device;
}

int check_design_first(Run& run) {
  int code = kTrouble;
  checked_design = read_checked_design(run, &checked_source, &code);
  return checked_design ? kDone : code;
}

int program_command(Run& run) {
  int code = kTrouble;
  DesignSource source = DesignSource::stream_file;
  Device device = design_for_tarnik(run, &source, &code);
  if (!device)
    return code;

  begin_step(run, "program");
  run.outcome.ues = ues_of(device.get());
  if (TRK_PROGRAM(device.get()) == TRK_WRONG_DEVICE)
    return id_changed(run);
  step_done(run, "erase and program", "45 rows and the architecture bits");
  begin_step(run, "verify");
  const std::int16_t verified = TRK_VERIFY(device.get(), 1);
  if (verified == TRK_WRONG_DEVICE)
    return id_changed(run);
  if (verified != 1) {
    const std::vector<std::uint8_t> expected = image_of(device.get());
    bool read = true;
    const std::vector<std::string> lines =
        compare_with_device(run, device.get(), expected, source, &read);
    if (!read)
      return id_changed(run);
    for (const std::string& line : lines)
      write_error_line("tarnik: " + line);
    return failure(
        run, "failed to verify",
        "the device did not verify after programming " + design_name(run) + "; it was not secured");
  }
  step_done(run, "verify", "every row as programmed");
  run.outcome.secured = 0;
  std::string done = "programmed and verified " + design_name(run);
  if (run.options.secure) {
    begin_step(run, "secure");
    TRK_SECURE();
    run.outcome.secured = 1;
    step_done(run, "secure", "the security fuse programmed");
    done += ", then secured";
  }
  run.outcome.result = run.options.secure ? "programmed and secured" : "programmed";
  run.outcome.lines.push_back(done);
  return finish(run, kDone);
}

int verify_command(Run& run) {
  int code = kTrouble;
  DesignSource source = DesignSource::stream_file;
  Device device = design_for_tarnik(run, &source, &code);
  if (!device)
    return code;
  const std::vector<std::uint8_t> expected = image_of(device.get());
  bool read = true;
  run.outcome.lines = compare_with_device(run, device.get(), expected, source, &read);
  if (!read)
    return id_changed(run);
  if (run.outcome.differing_links.empty()) {
    run.outcome.lines.clear();
    return told(run, "same", "the device holds " + design_name(run), kDone);
  }
  run.outcome.result = "differs";
  return finish(run, kFound);
}

int read_command(Run& run) {
  const Options& options = run.options;
  std::string format = options.format;
  const auto ends_with = [&](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return options.file.size() > n && options.file.compare(options.file.size() - n, n, tail) == 0;
  };
  if (format.empty() && ends_with(".jed"))
    format = "jed";
  if (format.empty() && ends_with(".isp"))
    format = "isp";
  if (format.empty())
    return trouble(run, printable(options.file) +
                            ": neither .jed nor .isp; say which with --format=jed or --format=isp");
  run.outcome.file_kind = format == "jed" ? "jedec" : "stream";

  // The output is opened before the device is driven, so that a name that
  // can't be written is told first; nothing is left behind on a failure.
  const bool to_standard_output = options.file == "-";
  OutputFile out;
  if (to_standard_output) {
    out.file = stdout;
  } else if (!open_output_file(out, options.file.c_str(), format == "jed" ? "w" : "wb")) {
    return trouble(run, printable(options.file) + ": " + output_open_error(errno));
  }
  const auto give_up = [&]() {
    if (!to_standard_output)
      discard_output_file(out);
  };

  int code = kTrouble;
  Device device;
  bool read = true;
  bool secured = false;
  try {
    device = tarnik_device(run, true, &code);
    if (device)
      secured = read_device(run, device.get(), &read);
  } catch (...) {
    // A run stopped below the library: nothing is left behind.
    give_up();
    throw;
  }
  if (!device || !read) {
    give_up();
    return device ? id_changed(run) : code;
  }
  if (secured)
    warning(run, "every cell read 0, as from a secured device: " + printable(options.file) +
                     " holds no design");
  // The device let go before OUT is replaced: a run that did not end
  // whole leaves OUT as it was.
  if (end_device_run(run, kDone) != kDone || run.signal != 0) {
    give_up();
    return finish(run, kTrouble);
  }

  if (format == "jed") {
    TRK_STRMTOFUSE(out.file, device.get());
  } else {
    std::fwrite(device->stream, 1, TRK_STREAM_BYTES, out.file);
  }
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    const int error = errno;
    give_up();
    if (to_standard_output)
      std::clearerr(stdout);  // told here, once; the run's end writes nothing more to it
    return trouble(run, printable(to_standard_output ? "standard output" : options.file) + ": " +
                            std::strerror(error));
  }
  if (!to_standard_output && commit_output_file(out) != 0)
    return trouble(run, printable(options.file) + ": " + std::strerror(errno));
  step_done(run, "write",
            printable(options.file) + ", a " + (format == "jed" ? "JEDEC file" : "stream file"));
  run.outcome.result = "read";
  if (!to_standard_output)
    run.outcome.lines.push_back("read the device into " + printable(options.file));
  return finish(run, kDone);
}

namespace {

// The device read as blank-check reads it, as the step `step`: the cells
// at 0, or TRK_WRONG_DEVICE; the outcome holds the count.
std::int16_t blank_check_step(Run& run, TRK_STRUCT* device, const char* step) {
  begin_step(run, step);
  const std::int16_t programmed = TRK_BLANK_CHECK(device);
  if (programmed == TRK_WRONG_DEVICE)
    return programmed;
  run.outcome.cells_not_blank = programmed;
  run.outcome.secured = programmed == TRK_CELLS ? 1 : 0;
  step_done(run, step, std::to_string(programmed) + " cells read 0");
  return programmed;
}

}  // namespace

int erase_command(Run& run) {
  int code = kTrouble;
  Device device = tarnik_device(run, true, &code);
  if (!device)
    return code;
  begin_step(run, "erase");
  if (TRK_ERASE(device.get()) == TRK_WRONG_DEVICE)
    return id_changed(run);
  step_done(run, "erase", "every cell and the security fuse");
  // Read back as blank-check does: a cell that stayed 0 is a failed erase.
  const std::int16_t programmed = blank_check_step(run, device.get(), "erase check");
  if (programmed == TRK_WRONG_DEVICE)
    return id_changed(run);
  if (programmed != 0) {
    const BlankReport report =
        blank_report(device->stream, run.options.verbosity == Verbosity::verbose);
    for (const std::string& line : report.lines)
      write_error_line("tarnik: " + line);
    return failure(run, "not blank", "erased, but the device is not blank: " + report.count);
  }
  return told(run, "erased", "erased", kDone);
}

int blank_check_command(Run& run) {
  int code = kTrouble;
  Device device = tarnik_device(run, true, &code);
  if (!device)
    return code;
  const std::int16_t programmed = blank_check_step(run, device.get(), "blank check");
  if (programmed == TRK_WRONG_DEVICE)
    return id_changed(run);
  if (programmed == 0)
    return told(run, "blank", "blank", kDone);
  if (programmed == TRK_CELLS)
    return told(run, "secured", "secured: every cell reads 0; erase the device to use it again",
                kFound);
  const BlankReport report =
      blank_report(device->stream, run.options.verbosity == Verbosity::verbose);
  run.outcome.lines.push_back("not blank: " + report.count);
  run.outcome.lines.insert(run.outcome.lines.end(), report.lines.begin(), report.lines.end());
  run.outcome.result = "not blank";
  return finish(run, kFound);
}

int id_command(Run& run) {
  int code = kTrouble;
  Device device = new_device(run, true, &code);
  if (!device)
    return code;
  if (!device_is_tarnik(run, device.get())) {
    const int id = run.outcome.device_id;
    return told(run, "not a TARNIK",
                "id " + std::to_string(id) + ": not a TARNIK (" + no_tarnik_words(id) + ")",
                kFound);
  }
  bool read = true;
  const bool secured = read_device(run, device.get(), &read);
  if (!read)
    return id_changed(run);
  run.outcome.lines.push_back("id 8: a TARNIK");
  if (secured)
    return told(run, "TARNIK", "secured: yes (every cell reads 0)", kDone);
  // A secured device reads as zeros and has no UES to show.
  run.outcome.lines.push_back("secured: no");
  run.outcome.id_ues = true;
  return told(run, "TARNIK",
              run.outcome.ues.empty() ? std::string("UES: none")
                                      : "UES: \"" + escaped_text(run.outcome.ues) + "\"",
              kDone);
}

int ports_command(Run& run) {
  const PortList list = list_ports();
  if (run.options.values_only) {
    // For the shell's completion: nothing but the values.
    for (const ListedPort& port : list.ports)
      run.outcome.lines.insert(run.outcome.lines.end(), port.port_values.begin(),
                               port.port_values.end());
    run.outcome.result = "listed";
    return finish(run, kDone);
  }
  run.outcome.notes = list.notes;
  for (const ListedPort& port : list.ports) {
    JsonObject json;
    json.add("port_values", port.port_values);
    json.add("kind", port.kind);
    json.add("description", port.description);
    run.outcome.ports.push_back(json);
    run.outcome.lines.push_back(listed_port_line(port));
  }
  if (!list.ports.empty()) {
    // What could not be looked at, beside what was found: with a port
    // found, the other kinds' missing drivers are noise unless asked for.
    if (run.options.verbosity == Verbosity::verbose) {
      for (const std::string& note : list.notes)
        warning(run, note);
    }
    run.outcome.result = "listed";
    return finish(run, kDone);
  }
  run.outcome.result = "none";
  run.outcome.lines = nothing_found_lines(list);
  return finish(run, kDone);
}
