/*
 * Builds paths inside a temporary folder and lists its entries by name.
 */
#include "tests/support/temp_folder.h"

#include <algorithm>

namespace brimloft::test {

std::filesystem::path TempFolder::file(const std::string& name) const {
    return std::filesystem::path(path()) / name;
}

std::vector<std::string> TempFolder::names() const {
    std::vector<std::string> result;
    // Lists only the top level, not what lies in subfolders; it throws if the folder cannot be
    // read.
    for (const auto& entry : std::filesystem::directory_iterator(path())) {
        result.push_back(entry.path().filename().string());
    }
    // Sorted so that tests can compare the list directly.
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace brimloft::test
