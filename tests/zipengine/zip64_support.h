// Helpers for the ZIP64 and attribute tests: archives made by the real
// writers through a shell (with a time limit and a file-size limit), and a
// listing of an archive as Python's zipfile reads it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qm::test {

// Runs a bash command line in folder, with output files limited to
// maxFileMiB MiB and a time limit; true on exit status 0.
bool RunShell(const std::string& folder, const std::string& command, int timeoutSeconds = 120, int maxFileMiB = 64,
              std::string* output = nullptr);

// The archive as Python's zipfile sees it: the result of testzip(), the
// archive comment, then one line per member with name, sizes, CRC-32,
// method, flags, system and version that made it, external attributes and
// comment. Empty when Python cannot read it.
std::vector<std::string> PythonListing(const std::string& zip, int timeoutSeconds = 120);

// The log lines that hold text.
std::vector<std::string> LinesWith(const std::vector<std::string>& log, const std::string& text);

}  // namespace qm::test
