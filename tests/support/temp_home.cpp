/*
 * Points HOME and the XDG configuration and cache variables into a temporary folder.
 */
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace brimloft::test {

// Members start in declared order, so _dir exists before _path reads it.
TempHome::TempHome()
    : _path(_dir.path().toStdString()),
      _home("HOME", _path),
      _config("XDG_CONFIG_HOME", _path + "/.config"),
      _cache("XDG_CACHE_HOME", _path + "/.cache") {
    EXPECT_TRUE(_dir.isValid());
}

}  // namespace brimloft::test
