// Unique temporary files: name form, exclusive creation, private mode.
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "tests/support/test_support.h"

namespace pf = qm::platform;

// Creates fifty files in one folder and checks each by its name and by what stat reports, then
// covers the failure result and the trailing separator.
TEST(UniqueTempFile, NamesArePrefixHexTmpAndPrivate) {
    qm::test::TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string path = pf::CreateUniqueTempFile(dir.Path(), "FVN");
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::regex_match(path, std::regex(dir.Path() + "/FVN[0-9A-F]+\\.tmp")));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file-type bits, leaving read and write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(path);
    }
    // A set drops duplicates, so fifty entries mean that no name came twice.
    EXPECT_EQ(names.size(), 50u);
}

TEST(UniqueTempFile, FailsInAFolderThatDoesNotExist) {
    EXPECT_EQ(pf::CreateUniqueTempFile("/nonexistent-folder-qm/", "FVN"), "");
}

TEST(TempDirectory, EndsWithSeparator) {
    std::string t = pf::TempDirectory();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '/');
    EXPECT_EQ(pf::WithTrailingSeparator("/x"), "/x/");
    // A separator already present is not doubled.
    EXPECT_EQ(pf::WithTrailingSeparator("/x/"), "/x/");
}
