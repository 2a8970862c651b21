// The scratch tree from which the preloaded fake kernel plays the kernel's
// part (see fake_kernel.cpp): the /proc listing of parallel ports, the
// /dev/parportN that exist, the GPIO chips and the board on their lines.
#ifndef TARNIK_TESTS_KERNEL_TREE_H
#define TARNIK_TESTS_KERNEL_TREE_H

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim/board.h"
#include "sim/board_file.h"

class KernelTree {
 public:
  // No ports, no GPIO chips.
  KernelTree() {
    std::filesystem::create_directories(file("proc/sys/dev/parport/default"));
    write_file(file("gpiochips"), "");
  }

  // A listed port parport<number> at `base`, with a device file.
  void add_port(int number, unsigned base) {
    const std::string dir = file("proc/sys/dev/parport/parport" + std::to_string(number));
    std::filesystem::create_directories(dir);
    write_file(dir + "/base-addr",
               std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
    ports_ += std::to_string(number) + "\n";
    write_file(file("ports"), ports_);
  }

  void put_board(const sim::BoardState& state) const {
    write_file(file("board.sim"), sim::format_board_file(state));
  }

  // The environment of a real-PC program run with `library`, the fake
  // kernel, preloaded: TARNIK_PORT1 set to `port1`, or unset when it is
  // empty, and the other ports' variables unset.
  std::vector<std::string> program_env(const std::string& library, const std::string& port1) const {
    return {"LD_PRELOAD=" + library, "TARNIK_FAKE_KERNEL=" + dir_.path(),
            port1.empty() ? "TARNIK_PORT1" : "TARNIK_PORT1=" + port1, "TARNIK_PORT0",
            "TARNIK_PORT2"};
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  std::string ports_;
};

#endif
