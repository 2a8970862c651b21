// What a tray shows on a terminal while its devices run: a line a device at
// the bottom of the terminal, taken away while a line is written above it;
// and the worker's side of it, its progress as lines on its error stream.
#ifndef TARNIK_TARNIK_TRAY_VIEW_H
#define TARNIK_TARNIK_TRAY_VIEW_H

#include <string>
#include <vector>

// A device as its line shows it.
struct ShownDevice {
  std::string port;
  std::string progress;  // "starting", "program 12/45 rows", its result
  bool running = true;
};

// Whether the error stream is a terminal whose cursor can move.
bool on_terminal();

// `line` cut to fit one row of a terminal `width` wide (0: as it is): a
// line that wrapped would take two rows, and the block would no longer
// know how far up it begins. A byte is at most a column, and the cut is
// made between characters.
std::string fitted(const std::string& line, std::size_t width);

// The progress block. It keeps below the terminal's height, since the
// cursor can't go up past the top of the screen: with more devices than
// that, the ones still running come first and one line counts the rest.
class ProgressBlock {
 public:
  explicit ProgressBlock(bool shown) : shown_(shown) {}
  void clear();
  void draw(const std::vector<ShownDevice>& devices);

 private:
  bool shown_;
  int drawn_ = 0;
};

// A worker's progress line, "tarnik-progress: STEP DONE TOTAL", as the
// block shows it, "STEP DONE/TOTAL rows"; false for any other line.
bool progress_words(const std::string& line, std::string& words);

// In a worker: the device operations' progress as those lines on the
// error stream, for the tray to draw.
void report_progress_as_lines();

#endif
