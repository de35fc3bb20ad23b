// The saved log: the lines of the log pane, optionally headed by the
// system-information block and the settings block, written as text lines
// ended by CR LF. Composition runs without any window; the save dialog
// supplies only a path and the IncludeSysInfo choice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frontend/program.h"
#include "frontend/repair_contract.h"
#include "platform/atomic_output.h"
#include "platform/file_system.h"
#include "platform/system_info.h"

namespace qm {

// The save dialog's choices. The window keeps one of these for the
// program's run, so the box state chosen in one save is offered again.
struct SaveLogChoice {
    std::string path;
    bool includeSysInfo = true;  // "Include S&ystem Information", checked at first
};

// Texts of the save dialog.
inline constexpr const char* kSaveLogDefaultExt = "log";
inline constexpr const char* kSaveLogFilter = "Log files (*.log)|*.log";
inline constexpr const char* kIncludeSysInfoCaption = "Include S&ystem Information";
inline constexpr const char* kIncludeSysInfoHint = "Include system information in the log file";

// Name of a drive type as the log writes it.
const char* DriveTypeName(platform::DriveType type);

// The system-information block, from its first line " Version Information:"
// to the separator after "End of System Information". The first line and
// the text of a failed folder query are the program's own.
std::vector<std::string> SystemInfoBlock(const ProgramProfile& program, const platform::SystemInfo& info);

// The settings block, "Setting Information:" to the separator after
// "End of Setting Information", listing the program's boxes (hidden ones
// included) with the values of `setting`.
std::vector<std::string> SettingsBlock(const ProgramProfile& program, const TSetting& setting);

// The lines of a saved log: the log lines alone, or the separator, the
// system-information block, the settings block and then the log lines.
std::vector<std::string> ComposeSavedLog(const ProgramProfile& program, const std::vector<std::string>& logLines,
                                         bool includeSysInfo, const TSetting& setting,
                                         const platform::SystemInfo& info);

// Lines joined with CR LF after each, their control characters escaped.
std::string JoinCrLf(const std::vector<std::string>& lines);

// A saved log written line by line as it grows, never held whole: each
// line goes out escaped and ended by CR LF through a buffer of a few KiB,
// into a hidden file that takes the log's name only at Commit, so a failed
// save leaves an earlier log as it was. The whole-file save writes through
// one of these too, so both make the same bytes.
class LogFileWriter {
public:
    explicit LogFileWriter(platform::FileSystem& files = platform::SystemFiles()) : out_(files) {}

    // Creates the hidden file beside path. Raises EFCreateError "Cannot
    // create file %s: <reason>".
    void Open(const std::string& path);
    bool IsOpen() const { return out_.Handle() >= 0; }

    // A write that fails is kept for Commit to raise; the lines after it
    // are dropped, so a full disk costs no memory while the run goes on.
    void Add(std::string_view line);
    void Add(const std::vector<std::string>& lines);

    // Writes what is buffered and puts the file in place. Raises
    // EWriteFailed "Cannot write file %s: <reason>" when the file did not
    // take all the bytes; the hidden file is then removed.
    void Commit();
    // Removes the hidden file; an earlier log stays.
    void Discard();

private:
    void Flush();

    platform::AtomicOutput out_;
    std::string path_;
    std::string buffer_;
    int writeError_ = 0;  // errno of the first failed write
};

// Writes the lines to path, replacing the file only once all of them are
// written. Raises EFCreateError "Cannot create file %s: <reason>" when the
// file cannot be created, and EWriteFailed "Cannot write file %s: <reason>"
// when it cannot take all the bytes.
void WriteLogFile(const std::string& path, const std::vector<std::string>& lines,
                  platform::FileSystem& files = platform::SystemFiles());

}  // namespace qm
