// A HOME of the test's own, with the XDG configuration and cache folders inside it: set for the
// scope of the object, removed with it.
#pragma once

#include <QTemporaryDir>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace brimloft::test {

class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return _path; }

  private:
    QTemporaryDir _dir;
    std::string _path;
    ScopedEnv _home;
    ScopedEnv _config;
    ScopedEnv _cache;
};

}  // namespace brimloft::test
