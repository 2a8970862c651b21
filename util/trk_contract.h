// Contract checks: conditions that no caller breaks with valid data, in the
// device library and in the PC with no port under it. A broken one gets the
// standard assertion report on the error stream, the run ended as every run
// ends (its lines parked, its port let go), and the program ends
// abnormally, with exit status 3 and without flushing other files.
#ifndef TARNIK_TRK_CONTRACT_H
#define TARNIK_TRK_CONTRACT_H

// `text` is the condition as the report must show it, word for word.
#define TRK_CONTRACT(condition, text)                \
  do {                                               \
    if (!(condition)) {                              \
      TRK_CONTRACT_FAILED(text, __FILE__, __LINE__); \
    }                                                \
  } while (0)

// Prints "Assertion failed: <text>, file <file's name>, line <line>" and ends
// the program with status 3. The file is shown without its directories.
[[noreturn]] void TRK_CONTRACT_FAILED(const char* text, const char* file, int line);

// What ends the run first, set by the platform once it holds a port or
// the board (its end_run, telling what went wrong); called once.
void TRK_CONTRACT_ENDS_RUN_WITH(void (*end)());
// What it was set to; null before.
void (*TRK_CONTRACT_RUN_END())();

#endif
