#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brimloft::test {

TempHome::TempHome() : _path(_dir.path().toStdString()) {
    EXPECT_TRUE(_dir.isValid());
    if (const char* previous = std::getenv("HOME")) {
        _previous = previous;
    }
    ::setenv("HOME", _path.c_str(), 1);
}

TempHome::~TempHome() {
    if (_previous) {
        ::setenv("HOME", _previous->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace brimloft::test
