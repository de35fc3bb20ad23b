// The repair options of a window program: loading and saving TSetting in the
// options store (key = the executable's file name without extension,
// subkey "Misc"), and the model of the two options pages — the check boxes
// with their click rules, the temporary folder and the buffer size — that
// the windows show and the saved log lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_contract.h"
#include "platform/options_store.h"

namespace qm {

inline constexpr const char* kOptionsSubkey = "Misc";

// The store's key of an executable: its file name without folder and
// extension ("/opt/q/FVN/FVN" -> "FVN", "fvn2.bin" -> "fvn2").
std::string OptionsKeyName(const std::string& executablePath);

// Stored value names in reading (and writing) order; FVNStub and AddPadding
// only for a program with the stub options, RepairPosix (last) only for one
// with the POSIX option.
std::vector<std::string> StoredOptionNames(const ProgramProfile& program);

// Fills a TSetting from the store; absent, unparsable and foreign-typed
// values give the program's defaults. Fields a program does not store keep
// their defaults.
TSetting LoadSetting(const ProgramProfile& program, const platform::OptionsStore& store);
// Writes every stored field into the store (flags as "0"/"1"; integers as
// 32-bit values unless a string of that name exists) and commits the file.
// False when the file cannot be written.
bool SaveSetting(const ProgramProfile& program, const TSetting& setting, platform::OptionsStore& store);

// Where a window stood when it was closed, kept beside the options under
// the names PREFIX + "Left", "Top", "Width", "Height" (32-bit integers,
// written after the options so that their order stays as it was). A window
// that never stored its place reads as absent.
struct WindowPlace {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};
std::optional<WindowPlace> LoadWindowPlace(const platform::OptionsStore& store, const std::string& prefix);
void WriteWindowPlace(platform::OptionsStore& store, const std::string& prefix, const WindowPlace& place);
// The prefixes of the main window's and the report window's places.
inline constexpr const char* kMainWindowPlace = "Window";
inline constexpr const char* kReportWindowPlace = "Report";

// Recent source files, newest first, kept as "Recent1".."RecentN" strings;
// files that are no longer there are left out when they are read.
inline constexpr size_t kRecentCount = 8;
std::vector<std::string> LoadRecentFiles(const platform::OptionsStore& store);
void WriteRecentFiles(platform::OptionsStore& store, const std::vector<std::string>& files);
// `path` put first in `files`, an older copy of it dropped, cut to
// kRecentCount.
std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path);

// Reading rules, exposed for the tests and for other stored integers.
int32_t ReadStoredInteger(const platform::OptionsStore& store, const std::string& name, int32_t def);
bool ReadStoredFlag(const platform::OptionsStore& store, const std::string& name, bool def);
void WriteStoredInteger(platform::OptionsStore& store, const std::string& name, int32_t value);

// Limits of the buffer size control.
inline constexpr int32_t kMinBufSize = 1;
inline constexpr int32_t kMaxBufSize = 32767;

// The check boxes of the options pages.
enum class OptionBox { Text, SFX, Padding, Size, ScanBackward, CRC32, CrossRef, RepairGap, OpenFixed, Posix, PlainTar };

struct BoxState {
    bool exists = false;   // the program has the box at all
    bool visible = false;  // shown on the page (hidden boxes are still stored and logged)
    bool enabled = true;
    bool checked = false;
};

// The state of the Options and Advanced Options pages.
class OptionsModel {
public:
    explicit OptionsModel(const ProgramProfile& program);

    const ProgramProfile& Program() const { return program_; }
    const BoxState& Box(OptionBox box) const { return boxes_[static_cast<size_t>(box)]; }
    bool Checked(OptionBox box) const { return Box(box).checked; }
    bool Enabled(OptionBox box) const { return Box(box).enabled; }

    // Sets a box (a click or an assignment); when the state changes, the
    // box's click rule runs. Ignored for a box the program lacks.
    void SetChecked(OptionBox box, bool checked);

    // Puts loaded settings into the controls, in the order that makes the
    // click rules come out right; keeps the filter indexes.
    void Apply(const TSetting& setting);
    // Reads the controls back into a TSetting for saving and for a run.
    TSetting Collect() const;

    const std::string& TempDir() const { return tempDir_; }
    void SetTempDir(const std::string& folder) { tempDir_ = folder; }

    // The position of the buffer size control, always within 1..32767.
    int32_t BufSize() const { return bufSize_; }
    // Out-of-range values are clamped to the nearest limit, as the
    // up-down control does with a typed value.
    void SetBufSize(int64_t value);
    // Text typed into the buffer size field: digits only; empty or
    // non-digit text leaves the position as it is.
    void SetBufSizeText(const std::string& text);

    // Boxes in the order of the saved log's settings block.
    std::vector<OptionBox> LogOrder() const;

private:
    BoxState& At(OptionBox box) { return boxes_[static_cast<size_t>(box)]; }
    void CrossRefRule();
    void StubRule();

    const ProgramProfile& program_;
    BoxState boxes_[static_cast<size_t>(OptionBox::PlainTar) + 1];  // one per box, the last one last
    std::string tempDir_;                                           // the temporary folder field
    int32_t bufSize_ = 512;                                         // the buffer size control's position
    int32_t openFilterIndex_ = 1;                                   // kept from the loaded settings
    int32_t saveFilterIndex_ = 1;
};

// Caption of a box (the log's settings block uses it).
const char* OptionCaption(OptionBox box);

// The labels of the Advanced Options page, accelerator markers included.
inline constexpr const char* kTempDirLabel = "Directory for &temporary files:";
inline constexpr const char* kBufSizeLabel = "Internal Processing &Buffer Size:";

// Whether a key typed into a digits-only field is accepted (control keys
// and "0".."9"); any other key is refused with a beep.
bool AcceptDigitKey(char32_t key);

}  // namespace qm
