// An environment variable set (or unset) for one test, as it was afterwards.
#ifndef TARNIK_TESTS_SCOPED_ENV_H
#define TARNIK_TESTS_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  // `value` null: the variable is unset while the object lives.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value != nullptr)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

#endif
