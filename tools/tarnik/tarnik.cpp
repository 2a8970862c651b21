// tarnik: one command for a TARNIK on its board: program, verify, read,
// erase, blank-check, id, ports, doctor. Options as getopt_long has them, exit
// codes as cmp and diff have them; the device work is the device library's.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "design.h"
#include "device_commands.h"
#include "device_log.h"
#include "error_line.h"
#include "json_object.h"
#include "library_console.h"
#include "output_file.h"
#include "pin_rate.h"
#include "port_help.h"
#include "progress.h"
#include "run.h"
#include "platform.h"
#include "tray.h"
#include "standard_streams.h"
#include "tray_view.h"
#include "tarnik_version.h"

namespace {

// The options, each a bit in the set a command takes.
enum : unsigned {
  // A bit here ties three places together: parse_line sets it in ParsedLine::given, a Command
  // lists it among the options it takes, and an OptionHelp row gives it a name and help text. An
  // option without a row in kOptionHelp is neither shown in the help nor refused by check_line, so
  // a new bit needs its row too.
  kPort = 1U << 0,
  kQuiet = 1U << 1,
  kVerbose = 1U << 2,
  kTrace = 1U << 3,
  kJson = 1U << 4,
  kForce = 1U << 5,
  kUes = 1U << 6,
  kFormat = 1U << 7,
  kSecure = 1U << 8,
  kSerial = 1U << 9,
  kValues = 1U << 10,
  kLog = 1U << 11,
  kPinRate = 1U << 12,
};
// What the commands that work on the device have in common; program, verify and read add their own
// bits to it. ports and doctor spell out smaller sets, so that --trace and --log are refused
// there.
constexpr unsigned kDeviceOptions = kPort | kQuiet | kVerbose | kTrace | kJson | kLog | kPinRate;

// `text` as lines of at most 74 characters, broken at blanks: the first
// led by `first`, the others by as many blanks.
std::string wrapped(const std::string& first, const std::string& text) {
  // The width counts bytes and includes the lead. The --port text has a lead of 22 characters,
  // which leaves 52 for words on each of its lines.
  constexpr std::size_t kWidth = 74;
  std::string lines = first;
  std::size_t line_start = 0;
  bool line_empty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    // The last word has no blank after it: find gives npos, which min turns into the end of the
    // text. The step to end + 1 then passes the end and stops the loop.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank before the word. A line of 70 characters still takes a word of three (74)
    // and breaks before a word of four (75). On an empty line the test is skipped, so a word too
    // long for any line is put there whole instead of breaking forever.
    if (!line_empty && lines.size() - line_start + 1 + word.size() > kWidth) {
      lines += "\n";
      // Set before the indent is added, so that the indent counts toward the width as the lead
      // does on the first line.
      line_start = lines.size();
      lines += std::string(first.size(), ' ');
      line_empty = true;
    }
    lines += (line_empty ? "" : " ") + word;
    line_empty = false;
    at = end + 1;
  }
  return lines + "\n";
}

// The back ends' words in the help, from their table (port_help.h).
// `tray`: the command takes several ports at once.
std::string port_option_text(bool tray) {
  // The parenthesis about ports not chosen by themselves is left out when kPortNotByItself is an
  // empty string. The sentence on several ports is added just for commands that can run a tray.
  return wrapped(
      "      --port=PORT     ",
      std::string("the port the device is on: 0, 1 or 2 (0x3BC, 0x378, 0x278), ") + kPortHelpForms +
          "; without it, what TARNIK_PORT1 says, else the one port that tarnik ports lists" +
          (*kPortNotByItself != '\0' ? std::string(" (never ") + kPortNotByItself + " by itself)"
                                     : std::string()) +
          " (man tarnik-ports)" +
          (tray ? "; several --port, or --ports=all (every port tarnik ports lists), for a tray "
                  "at once"
                : ""));
}

const char* port_option_help() {
  // Static, because kOptionHelp keeps the bare pointer: the string must outlive this call and stay
  // unchanged until the program ends. It is built on the first call, which comes while that table
  // is being initialized.
  static const std::string text = port_option_text(true);
  return text.c_str();
}

// read drives one device: its --port names one port.
const char* one_port_option_help() {
  // Not in kOptionHelp, which holds the tray wording; command_help puts this one in its place for
  // read.
  static const std::string text = port_option_text(false);
  return text.c_str();
}

const char* pin_rate_option_help() {
  static const std::string text =
      wrapped("      --pin-rate=RATE ",
              "line states a second at most, e.g. 100k or 250000 (k: thousands, M: millions); "
              "the default, and the most, is 1M; without it, what TARNIK_PIN_RATE says. A lower "
              "rate helps long wires or a slow level shifter; the device's own waits stay as "
              "they are");
  return text.c_str();
}

const char* ports_command_help() {
  // With an empty lead the later lines get no indent, so this reads as a plain paragraph like the
  // other commands' help.
  static const std::string text =
      wrapped("", std::string("List what could carry a device: ") + kPortFinds +
                      ", each with the --port value that chooses it. An empty list says what to "
                      "check.");
  return text.c_str();
}

// One row serves both the help and the check of the command line, so an option's name in a refusal
// and its help text stay side by side.
struct OptionHelp {
  unsigned bit;
  const char* name;  // as the messages name it
  const char* text;  // its lines in --help
};

// Row order is the order in --help, and also decides which option check_line names when several
// don't fit the command. Three kinds of option have no row: -h and -V, whose help lines are added
// by hand; --ports, which shares the bit of --port; and the options for a tray's worker, which
// have no bit and so go unmentioned and unchecked.
const OptionHelp kOptionHelp[] = {
    {kPort, "--port", port_option_help()},
    {kPinRate, "--pin-rate", pin_rate_option_help()},
    {kQuiet, "-q", "  -q, --quiet         print only errors\n"},
    {kVerbose, "-v", "  -v, --verbose       print each step, with its time, on the error stream\n"},
    {kTrace, "--trace",
     "      --trace=FILE    write every pin change to FILE, as trk_prog.dbg has them\n"},
    {kLog, "--log",
     "      --log=FILE      append a line of JSON for each device to FILE: time,\n"
     "                      port, design and its checksum, UES, result (man tarnik)\n"},
    {kJson, "--json",
     "      --json          one JSON object on standard output instead of the text\n"},
    {kForce, "--force",
     "      --force         take a JEDEC file whose fuse checksum disagrees with its\n"
     "                      fuses (never one cut off before its end mark)\n"},
    {kUes, "--ues", "      --ues=TEXT      the UES to program, up to eight characters\n"},
    {kSerial, "--serial",
     "      --serial=FILE   a UES of its own for each device: --ues holds a number\n"
     "                      (BOARD%04d), FILE the next number to give out\n"},
    {kFormat, "--format",
     "      --format=jed|isp  what to write where OUT ends in neither .jed nor .isp\n"},
    {kSecure, "--secure",
     "      --secure        secure the device once it programmed and verified\n"},
    {kValues, "--values",
     "      --values        only the --port values, one a line (for completion)\n"},
};

// The function pointer is also the command's identity: check_line, command_help, run_command and
// main compare it with read_command, program_command and others to choose special cases. Two rows
// sharing one function would share those cases too.
struct Command {
  const char* name;
  const char* operand;  // null: none
  unsigned options;
  const char* summary;  // one line for tarnik --help
  const char* help;     // what tarnik COMMAND --help says above the options
  int (*run)(Run&);
};

// The order here is the order in tarnik --help. A non-null operand makes exactly one operand
// required, and a null one makes any operand an error. A command that opens no device must also be
// excepted in run_command, as ports is, or a port is chosen for it first.
const Command kCommands[] = {
    {"program", "FILE", kDeviceOptions | kForce | kUes | kSecure | kSerial,
     "check FILE, then erase, program and verify the device",
     "Check FILE, a JEDEC file or a stream file (told apart by content), before\n"
     "any line is driven: a stream file's row addresses, a JEDEC file's end mark,\n"
     "fuse checksum and fuse count. Then check the device's id, erase it, program\n"
     "it and verify every row and the architecture bits; with --secure, secure it\n"
     "once it verified.\n",
     program_command},
    {"verify", "FILE", kDeviceOptions | kForce, "compare the device with FILE fuse by fuse",
     "Read the device and compare it with FILE, a JEDEC file or a stream file,\n"
     "fuse by fuse. Equal: exit status 0. Else each differing link as trk_map\n"
     "shows it (FILE's fuse first, then the device's), the count, and exit status\n"
     "1. Nothing is written to the device.\n",
     verify_command},
    {"read", "OUT", kDeviceOptions | kFormat,
     "read the device into OUT (.jed, .isp; - is standard output)",
     "Read the device into OUT: a JEDEC file for a name ending in .jed (as strmtofuse\n"
     "writes one; SOURCE_DATE_EPOCH sets its date), a 781-byte stream file for .isp\n"
     "(as trk_read writes one), what --format says otherwise; - is standard output.\n",
     read_command},
    {"erase", nullptr, kDeviceOptions, "erase the device",
     "Check the device's id, then erase it: every cell and the security fuse.\n", erase_command},
    {"blank-check", nullptr, kDeviceOptions, "check that every cell reads as erased",
     "Read the device: exit status 0 when every cell reads as an erased cell does\n"
     "(1), else how many do not, and exit status 1. A secured device reads every\n"
     "cell 0 and is said to be secured.\n",
     blank_check_command},
    {"id", nullptr, kDeviceOptions, "read the device's id and whether it reads as secured",
     "Read the device's id: exit status 0 for a TARNIK (id 8), with whether it reads\n"
     "as secured; else 1.\n",
     id_command},
    {"ports", nullptr, kJson | kQuiet | kVerbose | kValues,
     "list what could carry a device, each with its --port value", ports_command_help(),
     ports_command},
    {"doctor", nullptr, kPort | kQuiet | kVerbose | kJson | kPinRate,
     "check the drivers, the adapter and each line to the device",
     "Check, in order, what a run needs, and stop at the first thing wrong with a\n"
     "line of what is wrong and a line of what to do (on the error stream): the\n"
     "drivers, the device node's permission, the adapter, then the lines with the\n"
     "device on them: the id read five times (SDO stuck high or low, another id,\n"
     "an id that changes between reads), bits shifted through the device and back,\n"
     "the device read twice. Where the lines read wrong, lower pin rates are tried\n"
     "and the one that reads steadily is named. Nothing is written to the device.\n"
     "All well: one line that the TARNIK is ready, exit status 0; a fault on the\n"
     "lines or the device: 1; one that keeps any command from the port (drivers,\n"
     "permission, no adapter): 2.\n",
     doctor_command},
};

// The same meanings as kDone, kFound and kTrouble in run.h; a change to one needs the other.
const char kExitStatus[] =
    "\n"
    "Exit status: 0 if done as asked; 1 if the device differs, is not blank, is\n"
    "not a TARNIK, or failed to program or verify; 2 if there was trouble (usage,\n"
    "a file that can't be read or is refused, no port).\n";

// Whole names match, with no abbreviations. Null means an unknown word, which main reports and
// usage_error writes as a null command in its JSON.
const Command* find_command(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name)
      return &command;
  }
  return nullptr;
}

std::string main_help() {
  std::string text = "Usage: tarnik COMMAND [OPTION]... [FILE]\n" +
                     wrapped("", std::string("Program, verify, read, erase or check a TARNIK on "
                                             "its board, through ") +
                                     kPortCarriers + ".") +
                     "\n"
                     "Commands:\n";
  for (const Command& command : kCommands) {
    std::string head = std::string("  ") + command.name;
    if (command.operand != nullptr)
      head += std::string(" ") + command.operand;
    // Pads the name and operand to 20 columns so that the summaries line up: "  program FILE"
    // takes 14 and gets six blanks. resize would also cut a longer head, so a longer name needs a
    // wider column.
    head.resize(20, ' ');
    text += head + command.summary + "\n";
  }
  text +=
      "\n"
      "FILE is a JEDEC file or a stream file, told apart by content; - is standard\n"
      "input. 'tarnik COMMAND --help' shows the options of a command.\n"
      "\n"
      "Options:\n";
  for (const OptionHelp& option : kOptionHelp)
    text += option.text;
  text +=
      "  -h, --help          show this help and exit\n"
      "  -V, --version       show the version and exit\n";
  return text + kExitStatus;
}

std::string command_help(const Command& command) {
  std::string text = std::string("Usage: tarnik ") + command.name + " [OPTION]..." +
                     (command.operand != nullptr ? std::string(" ") + command.operand : "") + "\n" +
                     command.help + "\nOptions:\n";
  for (const OptionHelp& option : kOptionHelp) {
    // Options the command would refuse are left out, so doctor --help shows neither --trace nor
    // --log.
    if ((command.options & option.bit) == 0)
      continue;
    const bool one_port = option.bit == kPort && command.run == read_command;
    text += one_port ? one_port_option_help() : option.text;
  }
  text += "  -h, --help          show this help and exit\n";
  return text + kExitStatus;
}

// --json on the command line, and the command word: a usage error then
// answers with a JSON object too, so that a script reading standard output
// gets one whatever it got wrong.
bool usage_in_json = false;
// The first word that doesn't begin with a dash, kept as typed. It may be no command at all, so
// usage_error looks it up before naming it.
std::string usage_command;

// Works on the raw arguments, ahead of getopt, because parse_line may stop at a bad option before
// it reaches a --json further on. For "verify --bogus --json" the error is still answered in JSON.
void note_json_on_line(int argc, char** argv) {
  // What follows "--" is operands, so a file named --json there does not switch the output to
  // JSON.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--json") == 0)
      usage_in_json = true;
    else if (usage_command.empty() && argv[i][0] != '-')
      usage_command = argv[i];
  }
}

// Returns kTrouble so that a caller can report and leave in one statement. It writes the JSON
// itself instead of going through finish, since a usage error is found before main has set up a
// Run.
int usage_error(const std::string& message) {
  write_error_line("tarnik: " + message);
  write_unheaded_error_line("Try 'tarnik --help' for more information.");
  if (usage_in_json) {
    JsonObject json;
    // The key is present either way: the name for a known command, null for an unknown word or
    // none, so that a script can rely on it.
    if (find_command(usage_command) != nullptr)
      json.add("command", usage_command);
    else
      json.add_null("command");
    json.add("result", "usage");
    json.add("exit_code", kTrouble);
    json.add("error", message);
    std::printf("%s\n", json.text().c_str());
    std::fflush(stdout);
  }
  return kTrouble;
}

int show(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Output is buffered, so a full disk may show only at the flush; and a write that failed
  // earlier, within fputs, is remembered by ferror though the last flush succeeds. Either one
  // makes the exit code 2 instead of 0.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kDone : kTrouble;
}

// The JSON object a script waits for, also when the program is ended by
// the port layer or the library before the command could tell it.
Run* json_run = nullptr;

// Runs as an on_exit handler, also after an ordinary return from main. The told flag keeps a run
// that has already written its outcome from writing a second object.
void tell_json_at_exit(int status, void*) {
  if (json_run == nullptr || json_run->told)
    return;
  // The exit came from below the command, so whatever result it had set so far is replaced. The
  // status the program is ending with goes into finish as the code.
  json_run->outcome.result = "trouble";
  finish(*json_run, status);
}

// Filled by parse_line, then checked and completed by check_line, which adds the command and the
// file to the options. The bits in given tell an option that was typed from a field that merely
// has its default.
struct ParsedLine {
  Options options;
  unsigned given = 0;  // the options given, as bits
  std::vector<std::string> operands;
  std::vector<std::string> ports;  // every --port, in order
  bool all_ports = false;          // --ports=all
  std::string serial;              // --serial
  bool progress_lines = false;     // a tray's worker: progress as lines
  bool help = false;
  bool version = false;
};

// Parses the command line; kDone when the run goes on, else the exit code
// of a usage error.
int parse_line(int argc, char** argv, ParsedLine& line) {
  // The fourth column is the value the switch in the loop sees, not a short option: the short ones
  // are just those in ":qvhV", so -p is an invalid option although --port yields 'p'. getopt_long
  // takes an exact name before a longer one, so --port is not confused with --ports or
  // --port-chosen-by.
  static const option kLongOptions[] = {{"port", required_argument, nullptr, 'p'},
                                        {"quiet", no_argument, nullptr, 'q'},
                                        {"verbose", no_argument, nullptr, 'v'},
                                        {"trace", required_argument, nullptr, 't'},
                                        {"json", no_argument, nullptr, 'j'},
                                        {"force", no_argument, nullptr, 'f'},
                                        {"ues", required_argument, nullptr, 'u'},
                                        {"format", required_argument, nullptr, 'F'},
                                        {"secure", no_argument, nullptr, 's'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"ports", required_argument, nullptr, 'P'},
                                        {"serial", required_argument, nullptr, 'S'},
                                        {"progress-lines", no_argument, nullptr, 'L'},
                                        {"values", no_argument, nullptr, 'W'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {"pin-rate", required_argument, nullptr, 'R'},
                                        {"log", required_argument, nullptr, 'l'},
                                        {"design-name", required_argument, nullptr, 'D'},
                                        {"port-chosen-by", required_argument, nullptr, 'C'},
                                        {nullptr, 0, nullptr, 0}};
  Options& options = line.options;
  opterr = 0;  // the messages below name the program the same way every time
  int option_char;
  // The leading colon makes getopt_long return ':' for a missing argument, apart from '?' for an
  // unknown option. It also moves operands behind the options, so "verify a.jed -v" and "-v verify
  // a.jed" parse alike.
  while ((option_char = getopt_long(argc, argv, ":qvhV", kLongOptions, nullptr)) != -1) {
    switch (option_char) {
      case 'p':
        // Points into argv, which lasts as long as the program. With several --port this keeps the
        // last one, while ports keeps them all in order.
        options.port_spec = optarg;
        line.ports.emplace_back(optarg);
        line.given |= kPort;
        if (*optarg == '\0')
          return usage_error(std::string("--port needs a port: 0, 1, 2, ") + kPortShortForms);
        break;
      case 'R': {
        std::string why;
        line.given |= kPinRate;
        if (!parse_pin_rate(optarg, options.pin_rate, why))
          return usage_error("--pin-rate: " + why);
        break;
      }
      case 'P':
        line.all_ports = true;
        // Counted as --port, so a command without that option refuses this one as well: "ports
        // --ports=all" is told that --port does not go with ports.
        line.given |= kPort;
        if (std::strcmp(optarg, "all") != 0)
          return usage_error("--ports takes all, not '" + printable(optarg) +
                             "'; name each port with --port");
        break;
      case 'S':
        line.serial = optarg;
        line.given |= kSerial;
        if (line.serial.empty())
          return usage_error("--serial needs a file name");
        break;
      case 'L':
        // No bit is set for this or the other worker options, so check_line lets them pass with
        // any command.
        line.progress_lines = true;
        break;
      case 'C':
        // A tray's worker: what chose its port, for the port's lines.
        options.port_chosen_by = optarg;
        break;
      case 'D':
        // A tray's worker: the tray read the design and hands it over.
        options.design_name = optarg;
        break;
      case 'q':
        options.verbosity = Verbosity::quiet;
        line.given |= kQuiet;
        break;
      case 'v':
        options.verbosity = Verbosity::verbose;
        line.given |= kVerbose;
        break;
      case 't':
        options.trace = optarg;
        line.given |= kTrace;
        if (options.trace.empty())
          return usage_error("--trace needs a file name");
        break;
      case 'l':
        options.log = optarg;
        line.given |= kLog;
        if (options.log.empty())
          return usage_error("--log needs a file name");
        break;
      case 'j':
        options.json = true;
        line.given |= kJson;
        break;
      case 'f':
        options.force = true;
        line.given |= kForce;
        break;
      case 'u':
        // Kept apart from the text, so that --ues= with nothing after it still counts as given.
        options.ues_given = true;
        options.ues = optarg;
        line.given |= kUes;
        break;
      case 'F':
        options.format = optarg;
        line.given |= kFormat;
        if (options.format != "jed" && options.format != "isp")
          return usage_error("--format is jed or isp, not '" + printable(optarg) + "'");
        break;
      case 's':
        options.secure = true;
        line.given |= kSecure;
        break;
      case 'W':
        options.values_only = true;
        line.given |= kValues;
        break;
      case 'h':
        line.help = true;
        break;
      case 'V':
        line.version = true;
        break;
      case ':':
        // optind has already moved past the option, so the word before it is the one as typed,
        // such as --port at the end of the line.
        return usage_error("option '" + printable(argv[optind - 1]) + "' needs an argument");
      default:
        // For an unknown short option optopt holds its character, which is named alone since the
        // word may bundle several, as -qx does. For an unknown long option it is 0, and the whole
        // word is shown.
        if (optopt != 0)
          return usage_error(std::string("invalid option -- '") +
                             printable(std::string(1, static_cast<char>(optopt))) + "'");
        return usage_error("unrecognized option '" + printable(argv[optind - 1]) + "'");
    }
  }
  // By now getopt_long has gathered the operands from optind on. The command word is among them,
  // as operands[0].
  for (int i = optind; i < argc; ++i)
    line.operands.emplace_back(argv[i]);
  // Tested on the bits because verbosity holds just the later of the two options.
  if ((line.given & kQuiet) != 0 && (line.given & kVerbose) != 0)
    return usage_error("-q and -v ask for opposite things: give one of them");
  return kDone;
}

// The command's operand and options as it takes them; kDone or the exit
// code of a usage error.
int check_line(const Command& command, ParsedLine& line) {
  // The bits given are held against the command's set through the help table, which also supplies
  // the name for the message.
  for (const OptionHelp& option : kOptionHelp) {
    if ((line.given & option.bit) != 0 && (command.options & option.bit) == 0)
      return usage_error(std::string(option.name) + " does not go with " + command.name);
  }
  // Counts the command word: verify wants two, "verify" and its file, and erase wants one. The
  // index of the first extra operand is therefore wanted itself.
  const std::size_t wanted = command.operand != nullptr ? 2 : 1;
  // main has made sure of the command word, so this can hold just when wanted is 2, and the
  // operand put into the message is then not null.
  if (line.operands.size() < wanted)
    return usage_error(std::string(command.name) + " needs " + command.operand);
  if (line.operands.size() > wanted)
    return usage_error("extra operand '" + printable(line.operands[wanted]) + "'");
  line.options.command = command.name;
  // --ports=all counts as several even where a single port is found, so read, doctor and --trace
  // refuse it however many ports there are.
  const bool several = line.ports.size() > 1 || line.all_ports;
  if (line.all_ports && !line.ports.empty())
    return usage_error("--ports=all and --port ask for different ports: give one of them");
  if (several && command.run == read_command)
    return usage_error("read takes one port");
  if (several && command.run == doctor_command)
    return usage_error("doctor takes one port");
  if ((several || !line.serial.empty()) && !line.options.trace.empty())
    return usage_error("--trace takes one port, without --serial");
  // For a command without an operand the file stays empty, which main relies on when it decides
  // whether there is an input to guard.
  if (wanted == 2)
    line.options.file = line.operands[1];
  // program - and verify - read the design from standard input.
  const bool design_command = command.run == program_command || command.run == verify_command;
  if (line.options.file == "-" && !design_command && command.run != read_command)
    return usage_error(std::string(command.name) + " reads a named file, not standard input");
  if (line.options.values_only && line.options.json)
    return usage_error("--values and --json ask for two different lists: give one of them");
  if (line.options.file == "-" && line.options.json && command.run == read_command)
    return usage_error("read - and --json would both write to standard output");
  return kDone;
}

// The command's run, from the port's choice on.
int run_command(const Command& command, const ParsedLine& line, Run& run) {
  // The log first, so that even a port that can't be had gets its line.
  if (!run.options.log.empty()) {
    std::string error;
    // trouble tells the error, finishes the run and gives the exit code, so each failure in this
    // function is returned straight away.
    if (!open_device_log(run.options.log, error))
      return trouble(run, error);
  }
  if (!run.options.trace.empty() && !open_run_trace(run))
    return trouble(run, printable(run.options.trace) + ": " + output_open_error(errno));
  // A design file that won't do is told before any port is looked for.
  if (command.run == program_command || command.run == verify_command) {
    // Any code but kDone is the command's exit code, and the run ends with no port chosen and no
    // pin rate settled.
    const int checked = check_design_first(run);
    if (checked != kDone)
      return checked;
  }
  // ports lists what is there and needs no device, so it must work where no port could be chosen.
  // Its run keeps a pin rate of 0 and an unset port.
  if (command.run != ports_command) {
    std::string error;
    // Has to come before pin_rate_for_run, which settles the rate this run uses. Zero means that
    // --pin-rate was not given, and then nothing is set here.
    if (run.options.pin_rate != 0)
      set_pin_rate(run.options.pin_rate);
    if (!pin_rate_for_run(run.pin_rate, error))
      return trouble(run, error);
    // A null port_spec means that no --port was given, and the choice is left to choose_port.
    if (!choose_port(run.options.port_spec, run.port, error, run.options.port_chosen_by))
      return trouble(run, error);
    if (!run.port.found_alone.empty())
      step_done(
          run, "port",
          "--port=" + run.port.name + ", the one port there is (" + run.port.found_alone + ")");
    // The ending tells where the rate came from: nothing after a --pin-rate, the variable's name
    // for another rate below or unlike kPinRateMax, and ", the most" when the rate equals
    // kPinRateMax.
    step_done(run, "pin rate",
              pin_rate_text(run.pin_rate) + " line states a second at most" +
                  (run.options.pin_rate != 0     ? ""
                   : run.pin_rate != kPinRateMax ? std::string(", as ") + kPinRateVariable + " says"
                                                 : ", the most"));
  }
  // A tray's worker reports its progress as lines even with -q; -q silences just the progress
  // meant for a terminal.
  if (line.progress_lines)
    report_progress_as_lines();
  else if (run.options.verbosity != Verbosity::quiet)
    show_progress_on_terminal();
  return command.run(run);
}

}  // namespace

// Goes from cheap checks to the device: parse, version and help, the command's own rules, then a
// tray or a single run. Up to the tray no Run exists, so errors are told by usage_error and
// returned as exit codes.
int main(int argc, char** argv) {
  // Before anything is opened: no file or port may become a standard stream.
  hold_standard_streams();
  // Every error line is tarnik's, the port's and the board's included.
  head_error_lines("tarnik: ");
  // Must come before parse_line, whose usage errors already depend on what is noted here.
  note_json_on_line(argc, argv);
  ParsedLine line;
  const int parsed = parse_line(argc, argv, line);
  if (parsed != kDone)
    return parsed;
  // Needs no command word. With both -h and -V the help wins.
  if (line.version && !line.help) {
    std::printf("tarnik (TARNIK tools) %s\n", TARNIK_VERSION);
    return std::fflush(stdout) == 0 ? kDone : kTrouble;
  }
  if (line.operands.empty())
    return line.help ? show(main_help()) : usage_error("a command is missing");
  // Looked up before --help is answered, so an unknown command with --help is still a usage error
  // with exit status 2.
  const Command* command = find_command(line.operands[0]);
  if (command == nullptr)
    return usage_error("unknown command '" + printable(line.operands[0]) + "'");
  // Answered before check_line, so "tarnik verify --help" works without a FILE.
  if (line.help)
    return show(command_help(*command));
  const int checked = check_line(*command, line);
  if (checked != kDone)
    return checked;

  // The design file is an input, in a tray's parent too: the trace and the
  // log must not write it.
  if (!line.options.file.empty() && line.options.file != "-" && command->run != read_command)
    guard_output_path(line.options.file,
                      "the same file as the input " + printable(line.options.file));

  // A tray leaves main here, before the single run is made and before the exit handler is
  // registered, so tell_json_at_exit plays no part in it.
  TrayLine tray{line.options, line.ports, line.all_ports, line.serial};
  if (tray_asked(tray))
    return run_tray(tray);

  // Static, because the exit handler uses it after main's own variables may be gone. It is
  // constructed before on_exit is called, and exit work is done in reverse order, so the handler
  // runs before this object is destroyed.
  static Run run;
  run.options = line.options;
  if (run.options.json) {
    json_run = &run;
    // on_exit rather than atexit, since the handler needs the exit status for the JSON object.
    on_exit(tell_json_at_exit, nullptr);
  }
  take_library_console(run.options.verbosity == Verbosity::verbose);
  try {
    // The try covers the choice of the port as well as the command, so a RunStopped thrown from
    // either is told by stopped, whose code becomes the exit status.
    return run_command(*command, line, run);
  } catch (const RunStopped& stop) {
    return stopped(run, stop);
  }
}
