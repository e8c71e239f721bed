// A temporary folder for one test: paths inside it, and the names of what it holds.
#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

namespace brimloft::test {

class TempFolder {
public:
    std::filesystem::path file(const std::string& name) const;
    // The names of the entries, sorted: shows stray temporary files.
    std::vector<std::string> names() const;
    std::string path() const { return _dir.path().toStdString(); }

private:
    QTemporaryDir _dir;
};

}  // namespace brimloft::test
