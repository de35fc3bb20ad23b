#include "sfx_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "tests/support/test_support.h"
#include "zipengine/zip_layout.h"

namespace qm::sfx::test {

OverwriteAnswer ScriptedUi::AskOverwrite(const std::string& text) {
    overwriteQuestions.push_back(text);
    if (overwriteAnswers.empty()) {
        ADD_FAILURE() << "unexpected overwrite question: " << text;
        return OverwriteAnswer::No;
    }
    auto a = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return a;
}

PasswordAnswer ScriptedUi::AskPassword(bool* mask, std::string* password) {
    passwordMasksShown.push_back(*mask);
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

namespace {
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}
}  // namespace

std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const std::vector<uint8_t>& prefix) {
    std::vector<uint8_t> out = prefix, central;
    for (const auto& e : entries) {
        const std::vector<uint8_t> packed = e.deflate ? qm::test::DeflateRaw(e.data) : e.data;
        const uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
        const uint32_t crc = e.crc >= 0 ? static_cast<uint32_t>(e.crc) : qm::test::Crc32Of(e.data);
        const uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, zip::kLocalHeaderSig);
        Put16(out, e.versionNeeded);
        Put16(out, 0);
        Put16(out, method);
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        Put32(out, crc);
        Put32(out, static_cast<uint32_t>(packed.size()));
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put16(out, static_cast<uint16_t>(e.name.size()));
        Put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), packed.begin(), packed.end());

        Put32(central, zip::kCentralHeaderSig);
        Put16(central, e.versionMadeBy);
        Put16(central, e.versionNeeded);
        Put16(central, 0);
        Put16(central, method);
        Put16(central, e.dosTime);
        Put16(central, e.dosDate);
        Put32(central, crc);
        Put32(central, static_cast<uint32_t>(packed.size()));
        Put32(central, static_cast<uint32_t>(e.data.size()));
        Put16(central, static_cast<uint16_t>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.externalAttributes);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, zip::kEndOfCentralSig);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

void Zip(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"zip", "-q", "-X"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = qm::test::RunCommand(argv, folder, 60);
    ASSERT_EQ(r.status, 0) << r.output;
}

ExtractRun Extract(ScriptedUi& ui, const std::string& archivePath, const std::string& folder,
                   bool overwriteWithoutPrompt) {
    TSelfExtractor extractor(ui, archivePath, "");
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
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qm::sfx::test

namespace qm::sfx {
// Readable names in failure messages.
void PrintTo(EntryResult r, std::ostream* os) {
    static const char* names[] = {"Extracted",          "NotOverwritten",   "UnsafeName",     "FolderEntry",
                                  "CannotCreateFolder", "CannotCreateFile", "BadLocalHeader", "UnsupportedVersion",
                                  "UnsupportedMethod",  "InvalidPassword",  "BadData",        "CrcMismatch",
                                  "WriteFailed",        "Aborted"};
    *os << names[static_cast<int>(r)];
}
}  // namespace qm::sfx
