#include "sfx_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "sfxstub/pk_crypt.h"
#include "sfxstub/sfx_archive.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx::test {

namespace {
// The stub programs these tests run take their console front end: without
// a display they never try the window (the window's own tests set the
// variables for the runs that want it).
const bool kNoDisplay = [] {
    // Runs during static initialization, so programs started later inherit an environment without
    // these variables.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    return true;
}();
}  // namespace

OverwriteAnswer ScriptedUi::AskOverwrite(const std::string& text) {
    // Recorded before the queue is looked at, so a question without a scripted answer shows up in
    // the record too.
    overwriteQuestions.push_back(text);
    if (overwriteAnswers.empty()) {
        ADD_FAILURE() << "unexpected overwrite question: " << text;
        return OverwriteAnswer::No;
    }
    auto a = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return a;
}

PasswordAnswer ScriptedUi::AskPassword(const PasswordRequest& request, bool* mask, std::string* password) {
    passwordMasksShown.push_back(*mask);
    passwordRequests.emplace_back(request.entry, request.wrong);
    if (passwordAnswers.empty()) {
        ADD_FAILURE() << "unexpected password prompt";
        return PasswordAnswer::Skip;
    }
    auto a = passwordAnswers.front();
    passwordAnswers.pop_front();
    *mask = a.maskOut;
    *password = a.text;
    return a.answer;
}

bool ScriptedUi::AskYesNo(const std::string& text, const std::string& caption) {
    yesNoQuestions.push_back(caption + ": " + text);
    if (yesNoAnswers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text;
        return false;
    }
    bool a = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return a;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const std::vector<uint8_t>& prefix) {
    std::vector<qm::test::ZipRecord> records;
    for (const auto& e : entries) {
        qm::test::ZipRecord r = qm::test::MakeZipRecord(e.name, e.data, e.deflate);
        if (e.method != 0xFFFF) r.method = e.method;
        if (e.crc >= 0) r.crc = static_cast<uint32_t>(e.crc);
        if (e.uncompressedSize >= 0) r.uncompressedSize = static_cast<uint32_t>(e.uncompressedSize);
        r.versionNeeded = e.versionNeeded;
        r.versionMadeBy = e.versionMadeBy;
        r.externalAttributes = e.externalAttributes;
        r.dosTime = e.dosTime;
        r.dosDate = e.dosDate;
        r.centralExtra = e.centralExtra;
        records.push_back(std::move(r));
    }
    return qm::test::ZipArchive(records, prefix);
}

void Zip(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zip", "-q", "-X"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = qm::test::RunCommand(argv, folder, 60);
    // A fatal assertion leaves only this function; the calling test is marked failed but goes on.
    ASSERT_EQ(r.status, 0) << r.output;
}

ExtractRun Extract(ScriptedUi& ui, const std::string& archivePath, const std::string& folder,
                   bool overwriteWithoutPrompt, platform::FileSystem& outputFiles) {
    TSelfExtractor extractor(ui, archivePath, "", platform::SystemFiles(), outputFiles);
    extractor.Start();
    ui.SetFolder(folder);
    ui.SetOverwriteChecked(overwriteWithoutPrompt);
    ExtractRun run;
    run.succeeded = extractor.Unzip();
    run.outcomes = extractor.Outcomes();
    return run;
}

std::vector<EntryResult> Results(const std::vector<TEntryOutcome>& outcomes) {
    std::vector<EntryResult> r;
    for (const auto& o : outcomes) r.push_back(o.result);
    return r;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool PassesCheck(const std::string& zipPath, const std::string& name, const std::string& password) {
    TSfxArchive archive;
    archive.Open(zipPath, nullptr);
    for (const auto& e : archive.Entries()) {
        if (e.name != name || !(e.flags & zip::kFlagEncrypted)) continue;
        uint8_t local[30], header[kCryptHeaderSize];
        EXPECT_TRUE(archive.ReadAt(local, sizeof local, e.localHeaderOffset));
        // The encryption header follows the 30 fixed bytes, the name and the extra field, whose
        // lengths stand at 26 and 28. With the local header at 0, the name "a.txt" and no extra
        // field, it starts at 0 + 30 + 5 + 0 = 35.
        uint64_t data = e.localHeaderOffset + sizeof local + zip::GetU16(local + 26) + zip::GetU16(local + 28);
        EXPECT_TRUE(archive.ReadAt(header, sizeof header, data));
        TPkDecryptor keys("");
        return CheckPassword(password, header, PasswordCheckByte(e.flags, e.crc32, e.modTime), &keys);
    }
    return false;
}

}  // namespace qm::sfx::test

namespace qm::sfx {
// Readable names in failure messages.
void PrintTo(EntryResult r, std::ostream* os) {
    // Indexed by the enumerator's value, so the order must match EntryResult and a new result
    // needs its name here: value 9 prints InvalidPassword.
    static const char* names[] = {"Extracted",          "NotOverwritten",   "UnsafeName",     "FolderEntry",
                                  "CannotCreateFolder", "CannotCreateFile", "BadLocalHeader", "UnsupportedVersion",
                                  "UnsupportedMethod",  "InvalidPassword",  "BadData",        "CrcMismatch",
                                  "WriteFailed",        "Aborted",          "TooLong",        "NameTooLong",
                                  "KeptNoAnswer",       "NoPassword",       "TooLarge"};
    *os << names[static_cast<int>(r)];
}
}  // namespace qm::sfx
