/*
 * Runs external tools through RunCommand and reduces their output to a pass flag or to lines, so
 * that a test can compare two archives by their listings.
 */
#include "tests/zipengine/zip64_support.h"

#include <sstream>

namespace qm::test {

bool RunShell(const std::string& folder, const std::string& command, int timeoutSeconds, int maxFileMiB,
              std::string* output) {
    // ulimit -f counts blocks of 1024 bytes.
    const std::string limited =
        "set -o pipefail; ulimit -f " + std::to_string(maxFileMiB * 1024) + " && { " + command + "; }";
    // With pipefail a failing stage anywhere in a pipe fails the command, and the braces put the
    // whole command line behind the ulimit. A maxFileMiB of 16 becomes "ulimit -f 16384".
    CommandResult r = RunCommand({"bash", "-c", limited}, folder, timeoutSeconds);
    if (output) *output = r.output;
    return r.status == 0;
}

std::vector<std::string> PythonListing(const std::string& zip, int timeoutSeconds) {
    // repr() and hex() escape line breaks in member names and comments, so each member takes one
    // line: 20 members give 22 lines.
    static const char* kScript = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print('testzip', z.testzip())
print('comment', z.comment.hex())
for i in z.infolist():
    print(repr(i.filename), i.file_size, i.compress_size, '%08x' % i.CRC, i.compress_type, i.flag_bits,
          i.create_system, i.create_version, '%08x' % i.external_attr, i.comment.hex())
)";
    CommandResult r = RunCommand({"python3", "-c", kScript, zip}, "", timeoutSeconds);
    if (r.status != 0) return {};
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& log, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : log)
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace qm::test
