// A test whose XDG_CONFIG_HOME is a scratch folder of its own, for the
// per-user options files; the variable comes back as it was after the test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace qm::test {

struct ConfigHomeTest : ::testing::Test {
    TempDir dir;  // the configuration folder, removed after the test
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.Path()};
};

}  // namespace qm::test
