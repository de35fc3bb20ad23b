/*
 * Carries settings between the options store and TSetting, and models the check boxes through
 * which they are edited. One list of names per program drives both loading and saving; each name
 * is resolved to a TSetting member, so the two directions cannot drift apart. The options model
 * takes a setting in with Apply, keeps dependent boxes consistent through its rules, and gives a
 * setting back with Collect. Window places and recent files use the same store, but only
 * SaveSetting commits; after the other writers that is left to the caller.
 */
#include "frontend/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace qm {

std::string OptionsKeyName(const std::string& executablePath) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    // Only the last extension goes: "/opt/a.b.exe" gives "a.b". A leading dot is part of the name,
    // so ".tool" stays whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// A name added here also needs an entry in FlagField or IntegerField, or a branch of its own like
// TempDir; otherwise loading and saving pass over it silently.
std::vector<std::string> StoredOptionNames(const ProgramProfile& program) {
    std::vector<std::string> names = {"ChkText", "FVNStub",         "AddPadding",     "AdjustSize", "ScanBackward",
                                      "FixCRC",  "CrossRef",        "RepairGap",      "OpenFixed",  "TempDir",
                                      "BufSize", "OpenFilterIndex", "SaveFilterIndex"};
    if (!program.options.stubOptions)
        std::erase_if(names, [](const std::string& n) { return n == "FVNStub" || n == "AddPadding"; });
    // Added after the names the other programs share, so that their order
    // stays as it was.
    if (program.options.posixOption) {
        names.push_back("RepairPosix");
        names.push_back("PlainTar");
    }
    return names;
}

namespace {

// Decimal text as a 32-bit integer: optional blanks, an optional sign and
// digits, nothing else. False for anything that is not such a number.
bool ParseInt32(const std::string& text, int32_t& out) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    const char* start = text.c_str() + i;
    // strtoll would skip a line break or other white space by itself; this check lets only blanks
    // and tabs come before the number.
    if (!(*start == '-' || *start == '+' || (*start >= '0' && *start <= '9'))) return false;
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE would make a good number look out of
    // range.
    errno = 0;
    long long v = std::strtoll(start, &end, 10);
    // end == start catches a sign without digits. The explicit limits are needed because long long
    // is wider than the result: 3000000000 parses but is refused.
    if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    // Written only on success; after false the caller must not read it.
    out = static_cast<int32_t>(v);
    return true;
}

// Finds the bool member stored under a name. A null member pointer means the name is no flag, and
// callers go on to try the integers.
bool TSetting::*FlagField(const std::string& name) {
    struct Entry {
        const char* name;
        bool TSetting::*field;
    };
    static const Entry kFlags[] = {
        {"ChkText", &TSetting::ChkText},           {"FVNStub", &TSetting::FVNStub},
        {"AddPadding", &TSetting::AddPadding},     {"AdjustSize", &TSetting::AdjustSize},
        {"ScanBackward", &TSetting::ScanBackward}, {"FixCRC", &TSetting::FixCRC},
        {"CrossRef", &TSetting::CrossRef},         {"RepairGap", &TSetting::RepairGap},
        {"OpenFixed", &TSetting::OpenFixed},       {"RepairPosix", &TSetting::RepairPosix},
        {"PlainTar", &TSetting::PlainTar},
    };
    for (const auto& e : kFlags)
        if (name == e.name) return e.field;
    return nullptr;
}

int32_t TSetting::*IntegerField(const std::string& name) {
    if (name == "BufSize") return &TSetting::BufSize;
    if (name == "OpenFilterIndex") return &TSetting::OpenFilterIndex;
    if (name == "SaveFilterIndex") return &TSetting::SaveFilterIndex;
    return nullptr;
}

}  // namespace

// A number in the store wins, then text that parses as one: " 42 " gives 42, while "4x" gives def.
int32_t ReadStoredInteger(const platform::OptionsStore& store, const std::string& name, int32_t def) {
    if (auto v = store.ReadDword(name)) return *v;
    if (auto s = store.ReadString(name)) {
        int32_t n;
        return ParseInt32(*s, n) ? n : def;
    }
    return def;  // absent or of another type
}

bool ReadStoredFlag(const platform::OptionsStore& store, const std::string& name, bool def) {
    return ReadStoredInteger(store, name, def ? 1 : 0) != 0;
}

void WriteStoredInteger(platform::OptionsStore& store, const std::string& name, int32_t value) {
    // A value the user (or an older version) stored as text stays text.
    if (store.IsString(name))
        store.WriteString(name, std::to_string(value));
    else
        store.WriteDword(name, value);
}

TSetting LoadSetting(const ProgramProfile& program, const platform::OptionsStore& store) {
    // Each stored value is read with the field's current content as its fallback, so whatever is
    // absent or unparsable keeps the program's default.
    TSetting s = DefaultSetting(program);
    for (const auto& name : StoredOptionNames(program)) {
        if (auto flag = FlagField(name)) {
            s.*flag = ReadStoredFlag(store, name, s.*flag);
        } else if (auto integer = IntegerField(name)) {
            s.*integer = ReadStoredInteger(store, name, s.*integer);
        } else if (name == "TempDir") {
            if (auto text = store.ReadString(name)) s.TempDir = *text;
        }
    }
    return s;
}

bool SaveSetting(const ProgramProfile& program, const TSetting& setting, platform::OptionsStore& store) {
    for (const auto& name : StoredOptionNames(program)) {
        if (auto flag = FlagField(name)) {
            // Flags are written as text whatever type they had before; ReadStoredFlag parses that
            // text back.
            store.WriteString(name, setting.*flag ? "1" : "0");
        } else if (auto integer = IntegerField(name)) {
            WriteStoredInteger(store, name, setting.*integer);
        } else if (name == "TempDir") {
            store.WriteString(name, setting.TempDir);
        }
    }
    return store.Commit();
}

namespace {
// The order must match the fields arrays in LoadWindowPlace and WriteWindowPlace, which pair up
// with it by index.
constexpr const char* kPlaceParts[] = {"Left", "Top", "Width", "Height"};
}  // namespace

std::optional<WindowPlace> LoadWindowPlace(const platform::OptionsStore& store, const std::string& prefix) {
    WindowPlace place;
    int32_t* fields[] = {&place.left, &place.top, &place.width, &place.height};
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = prefix + kPlaceParts[i];
        // A place is all or nothing: one missing part and the caller gets none.
        if (!store.HasValue(name)) return std::nullopt;
        *fields[i] = ReadStoredInteger(store, name, 0);
    }
    // Text that is no number was read as 0, so a garbled width or height ends here too, while a
    // garbled left or top just becomes 0.
    if (place.width <= 0 || place.height <= 0) return std::nullopt;
    return place;
}

void WriteWindowPlace(platform::OptionsStore& store, const std::string& prefix, const WindowPlace& place) {
    const int32_t fields[] = {place.left, place.top, place.width, place.height};
    for (size_t i = 0; i < 4; ++i) WriteStoredInteger(store, prefix + kPlaceParts[i], fields[i]);
}

namespace {
// Slots count from 1 in the store: index 0 is "Recent1".
std::string RecentName(size_t i) { return "Recent" + std::to_string(i + 1); }
}  // namespace

std::vector<std::string> LoadRecentFiles(const platform::OptionsStore& store) {
    std::vector<std::string> files;
    for (size_t i = 0; i < kRecentCount; ++i) {
        auto text = store.ReadString(RecentName(i));
        std::error_code error;
        // With the error code, a path that cannot be examined counts as no file instead of
        // throwing. Skipped slots leave no hole, so the list may be shorter than kRecentCount.
        if (text && !text->empty() && std::filesystem::is_regular_file(*text, error)) files.push_back(*text);
    }
    return files;
}

void WriteRecentFiles(platform::OptionsStore& store, const std::vector<std::string>& files) {
    // A slot the list no longer fills is emptied, so that no older name
    // comes back; one never used is not written at all.
    for (size_t i = 0; i < kRecentCount; ++i)
        if (i < files.size() || store.HasValue(RecentName(i)))
            store.WriteString(RecentName(i), i < files.size() ? files[i] : "");
}

std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path) {
    // Removed before it is inserted, so that a known file moves to the front instead of appearing
    // twice: a, b, c with b becomes b, a, c.
    std::erase(files, path);
    files.insert(files.begin(), path);
    if (files.size() > kRecentCount) files.resize(kRecentCount);
    return files;
}

// ---- Options model ----

OptionsModel::OptionsModel(const ProgramProfile& program) : program_(program) {
    // The pages' states before any settings are applied.
    auto init = [&](OptionBox b, bool visible, bool enabled, bool checked) {
        At(b) = BoxState{true, visible, enabled, checked};
    };
    const bool shown = program.options.repairOptionsShown;
    if (program.options.stubOptions) {
        init(OptionBox::SFX, true, true, true);
        // Starts as StubRule would leave it while SFX is checked: unchecked and not changeable.
        init(OptionBox::Padding, true, false, false);
    }
    init(OptionBox::Size, shown, true, true);
    init(OptionBox::ScanBackward, shown, true, true);
    init(OptionBox::CRC32, shown, true, true);
    init(OptionBox::CrossRef, shown, true, true);
    init(OptionBox::RepairGap, shown, true, false);
    init(OptionBox::OpenFixed, true, true, true);
    init(OptionBox::Text, shown, true, true);
    if (program.options.posixOption) {
        init(OptionBox::Posix, true, true, false);
        init(OptionBox::PlainTar, true, true, false);
    }
    TSetting d = DefaultSetting(program);
    tempDir_ = d.TempDir;
}

void OptionsModel::SetChecked(OptionBox box, bool checked) {
    BoxState& b = At(box);
    // An unchanged box returns before the rules run, which is why Apply calls both rules itself.
    if (!b.exists || b.checked == checked) return;
    b.checked = checked;
    if (box == OptionBox::CrossRef) CrossRefRule();
    if (box == OptionBox::SFX) StubRule();
}

void OptionsModel::CrossRefRule() {
    // Gap recovery needs the central records that only the cross-reference
    // pass collects.
    BoxState& gap = At(OptionBox::RepairGap);
    gap.enabled = Checked(OptionBox::CrossRef);
    // Checking CrossRef again enables the gap box but does not bring its old check mark back.
    if (!gap.enabled) gap.checked = false;
}

// Padding follows SFX in reverse: with SFX checked it is cleared and locked, with SFX unchecked it
// is set and open to change.
void OptionsModel::StubRule() {
    if (!program_.options.stubOptions) return;
    BoxState& pad = At(OptionBox::Padding);
    bool ownStub = Checked(OptionBox::SFX);
    pad.checked = !ownStub;
    pad.enabled = !ownStub;
}

void OptionsModel::Apply(const TSetting& s) {
    SetChecked(OptionBox::Text, s.ChkText);
    SetChecked(OptionBox::SFX, s.FVNStub);
    SetChecked(OptionBox::Size, s.AdjustSize);
    SetChecked(OptionBox::ScanBackward, s.ScanBackward);
    SetChecked(OptionBox::CRC32, s.FixCRC);
    SetChecked(OptionBox::CrossRef, s.CrossRef);
    SetChecked(OptionBox::RepairGap, s.RepairGap);
    // Has to come after RepairGap is set: a setting with RepairGap on but CrossRef off must end
    // with the gap box cleared.
    CrossRefRule();
    SetChecked(OptionBox::OpenFixed, s.OpenFixed);
    StubRule();
    // Set after StubRule, which would overwrite it. With FVNStub and AddPadding both off, the rule
    // checks the box and this line clears it again. At is used directly, so the exists test that
    // SetChecked makes is repeated here.
    if (Box(OptionBox::Padding).exists) At(OptionBox::Padding).checked = s.AddPadding;
    SetChecked(OptionBox::Posix, s.RepairPosix);
    SetChecked(OptionBox::PlainTar, s.PlainTar);
    tempDir_ = s.TempDir;
    SetBufSize(s.BufSize);
    openFilterIndex_ = s.OpenFilterIndex;
    saveFilterIndex_ = s.SaveFilterIndex;
}

TSetting OptionsModel::Collect() const {
    // Starting from the defaults gives the stub and POSIX fields a value in programs that have no
    // such boxes.
    TSetting s = DefaultSetting(program_);
    s.ChkText = Checked(OptionBox::Text);
    if (program_.options.stubOptions) {
        s.FVNStub = Checked(OptionBox::SFX);
        s.AddPadding = Checked(OptionBox::Padding);
    }
    s.AdjustSize = Checked(OptionBox::Size);
    s.ScanBackward = Checked(OptionBox::ScanBackward);
    s.FixCRC = Checked(OptionBox::CRC32);
    s.CrossRef = Checked(OptionBox::CrossRef);
    s.RepairGap = Checked(OptionBox::RepairGap);
    s.OpenFixed = Checked(OptionBox::OpenFixed);
    if (program_.options.posixOption) {
        s.RepairPosix = Checked(OptionBox::Posix);
        s.PlainTar = Checked(OptionBox::PlainTar);
    }
    s.TempDir = tempDir_;
    s.BufSize = bufSize_;
    s.OpenFilterIndex = openFilterIndex_;
    s.SaveFilterIndex = saveFilterIndex_;
    return s;
}

void OptionsModel::SetBufSize(int64_t value) {
    // The whole stored value is clamped: cutting it to 16 bits first would
    // turn 65536 + 512 into 512 and 40000 into a negative size.
    bufSize_ = static_cast<int32_t>(value < kMinBufSize ? kMinBufSize : value > kMaxBufSize ? kMaxBufSize : value);
}

void OptionsModel::SetBufSizeText(const std::string& text) {
    // Anything but plain digits leaves the size as it was, a sign or a blank included. Eighteen
    // digits always fit in 64 bits, so strtoll cannot overflow, and SetBufSize does the clamping.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return;
    SetBufSize(std::strtoll(text.c_str(), nullptr, 10));
}

std::vector<OptionBox> OptionsModel::LogOrder() const {
    std::vector<OptionBox> order;
    // The list sets the order, with Padding apart from SFX; boxes the program lacks are left out.
    for (OptionBox box : {OptionBox::Text, OptionBox::SFX, OptionBox::Size, OptionBox::ScanBackward, OptionBox::CRC32,
                          OptionBox::CrossRef, OptionBox::RepairGap, OptionBox::OpenFixed, OptionBox::Padding,
                          OptionBox::Posix, OptionBox::PlainTar})
        if (Box(box).exists) order.push_back(box);
    return order;
}

const char* OptionCaption(OptionBox box) {
    switch (box) {
        case OptionBox::Text: return "Determine ASCII or text file by extension";
        case OptionBox::SFX: return "Use FVN's exe stub when repairing self-extracting files";
        case OptionBox::Padding: return "Add necessary paddings when repairing self-extracting files";
        case OptionBox::Size: return "Adjust Incorrect Data Size";
        case OptionBox::ScanBackward: return "Scan Backward for More Recoverable Data";
        case OptionBox::CRC32: return "Check Data Integrity and Fix Incorrect CRC values";
        case OptionBox::CrossRef: return "Check Cross Reference Information";
        case OptionBox::RepairGap: return "Recover data from the gap between two files";
        case OptionBox::OpenFixed: return "Open or Run the fixed file when finished";
        case OptionBox::Posix: return "Also repair POSIX (ustar and pax) archives";
        case OptionBox::PlainTar: return "Keep the repair of a compressed archive as a plain TAR file";
    }
    // Reached only by a value that matches no case.
    return "";
}

// Codes below 32 are control characters; letting them through keeps keys such as Backspace (8)
// working. A minus sign (45) is refused.
bool AcceptDigitKey(char32_t key) { return key < 32 || (key >= U'0' && key <= U'9'); }

}  // namespace qm
