// One environment variable set (or unset) for the scope of the object, put back as it was after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace brimloft::test {

class ScopedEnv {
  public:
    // `value` none: the variable is unset for the scope.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : _name(std::move(name)) {
        if (const char* previous = std::getenv(_name.c_str())) {
            _previous = previous;
        }
        set(value);
    }
    ~ScopedEnv() { set(_previous); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(_name.c_str());
        }
    }

  private:
    std::string _name;
    std::optional<std::string> _previous;
};

}  // namespace brimloft::test
