// ctest runs every test process with folders of its own
// (tests/support/isolated_run.sh): if the runner were lost (a CMake that no
// longer puts it in front of the tests' commands, say), the tests would
// write the user's real files again, and this test fails.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/temp_file.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(TestIsolation, EveryUserFolderLiesInTheRunsOwnFolder) {
    const std::string root = Env("QM_TEST_ISOLATED");
    ASSERT_FALSE(root.empty()) << "this test did not run through tests/support/isolated_run.sh";
    ASSERT_TRUE(IsFolder(root));
    const struct {
        const char* variable;
        const char* folder;
    } kFolders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [variable, folder] : kFolders) {
        SCOPED_TRACE(variable);
        EXPECT_EQ(Env(variable), root + "/" + folder);
        EXPECT_TRUE(IsFolder(Env(variable)));
    }
    EXPECT_EQ(qm::platform::TempDirectory(), root + "/tmp/");
    if (const passwd* user = ::getpwuid(::getuid())) {
        EXPECT_NE(Env("HOME"), std::string(user->pw_dir));
    }
}

}  // namespace
