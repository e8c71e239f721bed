// A HOME of the test's own: set for the scope of the object, removed with it.
#pragma once

#include <QTemporaryDir>
#include <optional>
#include <string>

namespace brimloft::test {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return _path; }

  private:
    QTemporaryDir _dir;
    std::string _path;
    std::optional<std::string> _previous;
};

}  // namespace brimloft::test
