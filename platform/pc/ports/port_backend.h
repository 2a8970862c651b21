// What stands behind one of the PC's parallel ports, and the record by
// which each kind of back end (ppdev, an FTDI chip, GPIO lines, ...) joins
// the table of back ends. Nothing here knows a concrete back end: each
// defines its entry in its own file, and port_table_list.cpp lists them.
//
// A back end sets the three lines from a data-register write (bit 0 SDI,
// bit 1 SCLK, bit 2 MODE) and answers a status read with a byte whose bit
// 6 is SDO and whose other bits read 1, as floating lines do. It may queue
// writes; flush() puts them on the lines and is called when a wait begins
// (platform.h's wait_begins), so that a wait starts only after the pulse it
// waits for is out; a status read must see every write before it. It may
// hand a later exchange's results back at a later round (at the latest in
// flush()).
//
// Every failure is thrown as a PortFailure whose text is the whole error
// line: the back end, the cause and the remedy. The port table parks the
// lines and stops the run with it (a RunStopped, platform.h).
#ifndef TARNIK_PC_PORT_BACKEND_H
#define TARNIK_PC_PORT_BACKEND_H

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform.h"
#include "port_steps.h"
#include "program_ports.h"

namespace pc {

struct PortFailure : std::runtime_error {
  // `spoils_run`: the lines may not have been driven as the program
  // believes, so the run must end as failed; false only for a failure to
  // give the device back after everything had gone out.
  explicit PortFailure(const std::string& line, bool spoils = true)
      : std::runtime_error(line), spoils_run(spoils) {}
  bool spoils_run;
};

// What the status register's other bits read: floating high.
constexpr std::uint8_t kStatusFloating = 0xBF;
constexpr std::uint8_t kStatusSdo = 0x40;

// The data register's lines.
constexpr std::uint8_t kDataSdi = 1;
constexpr std::uint8_t kDataSclk = 2;
constexpr std::uint8_t kDataMode = 4;

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write_data(std::uint8_t value) = 0;
  virtual std::uint8_t read_status() = 0;
  // The platform's exchange (platform.h's port_exchange_later); by
  // default one write or read per step, done at once: a back end that
  // doesn't batch needs nothing but write_data and read_status. One that
  // holds an exchange back delivers it at a later round, at the latest in
  // flush() or settle(); a park drops what is still held back, undelivered.
  virtual void exchange_later(const PortStep* steps, std::size_t count, std::uint8_t* statuses,
                              PortExchangeDone done, void* context) {
    done(context, exchange_step_by_step(
                      steps, count, statuses, [this](std::uint8_t value) { write_data(value); },
                      [this] { return read_status(); }));
  }
  virtual void flush() {}
  // Every later exchange's results handed back, the rest of the queue
  // left as it is where it can be.
  virtual void settle() {}

  // Every end of a run parks the device: what is still queued sent, the
  // three lines driven low and read back low, then made inputs, so that
  // letting the port go gives the device no edge (the pull-downs on SCLK
  // and MODE hold them low from then on). A secured device, left in the
  // shift state, sees the same low levels. Thrown as a PortFailure when
  // the lines can't be parked.
  virtual void park() = 0;

  // After a park, whether it worked or not: the line for the error stream
  // that says which lines may still be driven and at what levels (from
  // what the back end last saw of them), or "" when the park let every
  // line go.
  virtual std::string lines_left_driven() const = 0;

  // Program end: the lines parked, the device given back. A failure is
  // thrown like any other; the release still happens in the destructor.
  void finish() {
    park();
    release();
  }

  // What was opened, for a person (tarnik -v): the device file and its
  // base, the adapter's id, serial and USB location, the chip and its
  // lines. Set by the back end's open.
  const std::string& opened() const { return opened_; }
  void set_opened(std::string words) { opened_ = std::move(words); }
  // The same, field by field, for the record of each device.
  const PortIdentity& identity() const { return identity_; }
  void set_identity(PortIdentity identity) { identity_ = std::move(identity); }

 protected:
  // The device given back after the park; thrown like any failure.
  virtual void release() = 0;

 private:
  std::string opened_;
  PortIdentity identity_;
};

// Levels of the three lines not known (lines_still_driven).
constexpr int kLevelsUnknown = -1;

// "<head>the lines may still be driven<unless>: MODE high, SDI and SCLK
// low; check <device> before touching the board", for a back end whose
// park could not let its lines go; `levels` are the lines' data-register
// bits, or kLevelsUnknown.
std::string lines_still_driven(const std::string& head, int levels, const char* device,
                               const char* unless = "");

// A back end as a port's variable (or tarnik's --port) chose it, its keys
// parsed, not yet opened.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // Found, claimed and set up for port `port_number` (0 to 2, whose
  // legacy base is PARALLEL_PORT_BASES[port_number]), or thrown.
  // `chosen_by` names what chose it in the error lines: "TARNIK_PORT1",
  // "--port".
  virtual std::unique_ptr<PortBackend> open(int port_number,
                                            const std::string& chosen_by) const = 0;
  // What was chosen, in a few words after the back end's name:
  // "/dev/parport0", "0403:6014 serial=A1 ...".
  virtual std::string describe() const = 0;
  // What a run would need of this machine before the open (the drivers,
  // the device node's permission, the adapter), checked in that order up
  // to the first that failed, without opening anything to drive.
  virtual std::vector<CarrierCheck> check() const { return {}; }
};

// One device a back end could drive, as `tarnik ports` lists it.
struct FoundPort {
  std::string description;  // "parport0 at 0x378", "0403:6014 serial A1 on bus 1 port 4"
  // The values of --port (and TARNIK_PORTn) that choose it; none when no
  // value can single it out (the reason is in the description).
  std::vector<std::string> port_values;
};

struct PortListing {
  std::vector<FoundPort> found;
  // When nothing was found, or some of it could not be looked at: what to
  // check. Empty otherwise.
  std::string note;
};

// One kind of back end in the table, filled by field name (designated
// initializers, in this order). A field left out is null: entry_missing
// says which of those may not be, where the entry is defined.
struct BackendEntry {
  // In listings and descriptions: "ppdev", "FTDI", "GPIO".
  const char* name = nullptr;
  // A variable's value that begins with this is this back end's.
  const char* prefix = nullptr;
  // Its forms in the accepted-forms text of an error line.
  const char* forms = nullptr;
  // Words bash completes a --port value with, separated by spaces.
  const char* completion_words = nullptr;
  // Its words in the programs' --help, plain text. Its line of the list
  // of values: the form ("ftdi[:KEY=VALUE,...]", also in tarnik's --port)
  // and what it stands for ("an FTDI USB adapter").
  const char* help_form = nullptr;
  const char* help_meaning = nullptr;
  // Its form among the short ones of a usage error ("ftdi").
  const char* short_form = nullptr;
  // What a device is driven through ("an FTDI adapter"), and what
  // `tarnik ports` finds of it ("FTDI adapters").
  const char* carries = nullptr;
  const char* finds = nullptr;
  // On the entry that answers an unset variable: what that chooses.
  const char* unset_meaning = nullptr;
  // What `tarnik` never takes by itself, since the user must name it ("a
  // GPIO chip"); null when it may.
  const char* not_by_itself = nullptr;
  // Its man-page source, docs/man/ports/<manual>.man: its items of the
  // lists of values and its sections of tarnik-ports(7), in roff.
  const char* manual = nullptr;
  // The back end's keys: `value` is the whole value, `rest` what follows
  // the prefix. Null with `why` (what is wrong, without the variable's
  // name) for a value it refuses; null with `why` empty for a value that
  // only looks like its own ("ftdix"), which is then no port at all.
  std::unique_ptr<PortOpener> (*parse)(const std::string& value, const std::string& rest,
                                       std::string& why) = nullptr;
  // What there is to drive on this machine.
  PortListing (*list)() = nullptr;
  // What an unset variable chooses for the port, on the one entry that
  // provides it; null on the others.
  std::unique_ptr<PortOpener> (*unset)() = nullptr;
  // Names of what a --port `value` of its own reaches, beyond the listing
  // (program_ports.h's back_end_adapter_names): two values that share a
  // name reach one adapter.
  std::vector<std::string> (*adapter_names)(const std::string& value) = nullptr;
};

// The first field an entry lacks ("" when it has them all): every text and
// call but the two optional texts is required, and `unset` and
// `unset_meaning` come together. A back end's file checks its entry with
//   static_assert(*entry_missing(kEntry) == '\0');
// so that an entry missing a field does not compile.
constexpr const char* entry_missing(const BackendEntry& e) {
  const struct {
    bool present;
    const char* field;
  } required[] = {
      {e.name != nullptr && *e.name != '\0', "name"},
      {e.prefix != nullptr && *e.prefix != '\0', "prefix"},
      {e.forms != nullptr, "forms"},
      {e.completion_words != nullptr, "completion_words"},
      {e.help_form != nullptr, "help_form"},
      {e.help_meaning != nullptr, "help_meaning"},
      {e.short_form != nullptr, "short_form"},
      {e.carries != nullptr, "carries"},
      {e.finds != nullptr, "finds"},
      {e.manual != nullptr && *e.manual != '\0', "manual"},
      {e.parse != nullptr, "parse"},
      {e.list != nullptr, "list"},
      {e.adapter_names != nullptr, "adapter_names"},
      {(e.unset == nullptr) == (e.unset_meaning == nullptr), "unset and unset_meaning together"},
  };
  for (const auto& field : required)
    if (!field.present)
      return field.field;
  return "";
}

// The table, in the order the accepted forms name the back ends.
struct BackendTable {
  const BackendEntry* const* entries;
  std::size_t size;
  const BackendEntry* const* begin() const { return entries; }
  const BackendEntry* const* end() const { return entries + size; }
};
BackendTable backend_table();

}  // namespace pc

#endif
