// What a program does when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends it: the
// registered end-of-run actions run (the temporaries being written are
// removed), then the program ends as the signal asks, by the signal's
// default action, so that a shell or a supervisor sees the signal and not
// an exit code. SIGKILL can't be caught: nothing runs then.
//
// While a run holds a port or the virtual board, the handler only records
// the signal (defer_termination_signals): the platform's next port access,
// timer reading or wait sees it, ends the run (parks, lets go, writes
// back) on the main thread, where every library may be called, and the
// program then ends by the signal through end_by_termination_signal.
// Outside a run (a design read from a FIFO, a wait for the board's lock)
// the handler ends the program at once, as below.
//
// The actions run inside the signal handler, which may have interrupted
// the program anywhere (in malloc, in stdio, half way through updating a
// record). So an action:
//
//   - calls only async-signal-safe functions: open, openat, write, fsync,
//     fchmod, fchown, close, unlink, unlinkat, rename, renameat, ftruncate,
//     ioctl, clock_gettime and the like; no malloc or new, no stdio, no
//     std::string or container that may allocate, no locks, no exceptions;
//   - reads only data that is whole whenever the signal can come: set up
//     before the action was registered, or changed only while the signals
//     are held (TerminationSignalsHeld below);
//   - keeps errno as it found it (the handler saves and restores it too);
//   - is quick and never waits on anything that may not come.
//
// Actions run once each, the last registered first, with the three signals
// blocked, so a second signal does not run them twice. Where a signal's
// disposition was "ignore" when the first action was registered (nohup,
// a background job), it stays ignored. Registration and removal are meant
// for the main thread; the programs have no other.
#ifndef TARNIK_TERMINATION_SIGNALS_H
#define TARNIK_TERMINATION_SIGNALS_H

#include <csignal>

// An end-of-run action and the context it was registered with. `signal`
// is the number of the signal that ends the program.
using EndOfRunAction = void (*)(int signal, void* context);

// Registers `action` to run when a termination signal ends the program,
// installing the handlers on first use. Returns a handle for
// remove_end_of_run_action, or -1 when every slot is taken (the action is
// then not registered).
int add_end_of_run_action(EndOfRunAction action, void* context);

// Takes the action off again (it has run its course: the temporary was
// renamed, the board written back, the port released). A handle of -1 is
// ignored.
void remove_end_of_run_action(int handle);

// From `on` until it is called with false, a termination signal is only
// recorded, not acted on; the platform turns it on while a port or the
// board is held. Turned off with a signal recorded, the signal stays
// recorded for the program to end by.
void defer_termination_signals(bool on);

// The first termination signal recorded (deferred or held back), or 0.
inline int termination_signal_recorded();

// A signal recorded while deferred, which the platform's next access acts
// on; 0 otherwise. Two loads: it sits on every port access.
inline int termination_signal_to_act_on();

// The end of a run: deferring stops, unless a signal was recorded, which
// is returned (0: none) and keeps everything deferred until the program
// ends by it.
int stop_deferring_termination_signals();

// Runs the end-of-run actions and ends the program by `signal`, from the
// main thread, once the run that deferred it has been ended.
[[noreturn]] void end_by_termination_signal(int signal);

// While an object of this kind lives, a termination signal that arrives is
// kept back and acted on only when the last such object goes. For short
// stretches that change what an action reads (a temporary being created
// and registered, a board's state being updated): never around anything
// that may block, or the signal would wait as long. Nests; costs no system
// call.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() { termination_signals_held = termination_signals_held + 1; }
  ~TerminationSignalsHeld() {
    termination_signals_held = termination_signals_held - 1;
    if (termination_signals_held == 0 && termination_signal_kept_back != 0 &&
        termination_signals_deferred == 0)
      end_by_kept_back_signal();
  }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

  // Inline, since the virtual board holds the signals around every access
  // of its own: the depth of holding, the signal kept back (0: none), and
  // what ends the program once the last hold goes.
  static volatile std::sig_atomic_t termination_signals_held;
  static volatile std::sig_atomic_t termination_signal_kept_back;
  static volatile std::sig_atomic_t termination_signals_deferred;
  static void end_by_kept_back_signal();
};

inline int termination_signal_recorded() {
  return TerminationSignalsHeld::termination_signal_kept_back;
}

inline int termination_signal_to_act_on() {
  return TerminationSignalsHeld::termination_signals_deferred != 0
             ? TerminationSignalsHeld::termination_signal_kept_back
             : 0;
}

#endif
