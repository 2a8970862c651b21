// What every back end that drives the lines through a library's calls
// shares: where its calls object comes from (the library's own, or a
// test's fake put in its place), the line for a program built without the
// library, and the device held from its opening until it is given back.
// A new back end of that kind copies the shape of gpiod_port.cpp: its
// calls class (one call for one call of the library, in its header), a
// CallsFactory for it, a class on HeldDevice, and its table entry.
#ifndef TARNIK_PC_BACKEND_SKELETON_H
#define TARNIK_PC_BACKEND_SKELETON_H

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pc/ports/port_backend.h"

namespace pc {

template <class Calls>
class CallsFactory {
 public:
  using Make = std::function<std::unique_ptr<Calls>()>;

  // `library` gives the library's calls, or null in a build without it;
  // `built_without` says so and how to mend it.
  CallsFactory(std::unique_ptr<Calls> (*library)(), const char* built_without)
      : library_(library), built_without_(built_without) {}

  // A test's fake; an empty function restores the library.
  void set(Make make) { make_ = std::move(make); }

  // Null where the program was built without the library.
  std::unique_ptr<Calls> make() const { return make_ ? make_() : library_(); }

  // The same, thrown as the error line led by `head` when it is null.
  std::unique_ptr<Calls> make_or_refuse(const std::string& head) const {
    std::unique_ptr<Calls> calls = make();
    if (!calls)
      throw PortFailure(head + built_without_);
    return calls;
  }

  const char* built_without() const { return built_without_; }

 private:
  std::unique_ptr<Calls> (*library_)();
  const char* built_without_;
  Make make_;
};

// A back end whose device, once opened, is given back by its calls'
// close(): at release, or when the back end goes without one.
template <class Calls>
class HeldDevice : public PortBackend {
 protected:
  // `head` leads every error line: the back end and what chose it.
  HeldDevice(std::string head, std::unique_ptr<Calls> calls)
      : head_(std::move(head)), chip_(std::move(calls)) {}
  ~HeldDevice() override {
    if (open_)
      chip_->close();
  }

  // The device is open: from now on it is given back.
  void mark_open() { open_ = true; }
  // Gives the device back once, for release(); what close() said.
  auto give_back() {
    open_ = false;
    return chip_->close();
  }

  const std::string head_;
  const std::unique_ptr<Calls> chip_;

 private:
  bool open_ = false;
};

}  // namespace pc

#endif
