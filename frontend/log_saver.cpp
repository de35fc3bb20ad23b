/*
 * Composes the lines of a saved log and writes them to disk. ComposeSavedLog puts the blocks from
 * SystemInfoBlock and SettingsBlock ahead of the log lines, all still unescaped. LogFileWriter
 * takes lines between Open and Commit: Add escapes them into a buffer, Flush writes it out, and a
 * failed write is kept in writeError_ until Commit raises it or Discard clears it. JoinCrLf gives
 * the same text in memory, since both go through AppendSavedLine.
 */
#include "frontend/log_saver.h"

#include <cerrno>

#include "frontend/settings.h"
#include "platform/atomic_output.h"
#include "platform/errors.h"
#include "platform/os_file.h"
#include "platform/text_format.h"

namespace qm {

const char* DriveTypeName(platform::DriveType type) {
    switch (type) {
        case platform::DriveType::Unknown: return "Unknown Drive Type";
        case platform::DriveType::InvalidRoot: return "Invalid Root Path";
        case platform::DriveType::Removable: return "Removable Drive";
        case platform::DriveType::Fixed: return "Fixed Drive";
        case platform::DriveType::Remote: return "Remote Network Drive";
        case platform::DriveType::CdRom: return "CD-ROM Drive";
        case platform::DriveType::RamDisk: return "RAM Disk";
    }
    // A value without a case above reads the same as Unknown, so the result is never null.
    return "Unknown Drive Type";
}

std::vector<std::string> SystemInfoBlock(const ProgramProfile& program, const platform::SystemInfo& info) {
    const char* queryFailed = program.texts.folderQueryFailed;
    // A failed query puts its error text where the path would stand, so the folder's line is
    // written either way.
    auto folder = [&](const platform::FolderQuery& q) { return q.ok ? q.path : Format(queryFailed, {q.errorCode}); };
    const auto& m = info.memory;
    // The %n conversions are given doubles; a byte count stays exact up to 2^53.
    auto bytes = [](uint64_t v) { return static_cast<double>(v); };
    std::vector<std::string> b;
    b.push_back(program.texts.versionHeading);
    b.push_back(Format("File Version: %s", {platform::VersionText(2)}));
    b.push_back(Format("Product Version: %s", {platform::VersionText(5)}));
    b.push_back(kSeparatorLine);
    // The minor version is padded to two digits: 6, 1 and 7601 give "6.01.7601".
    b.push_back(
        Format("Operating System: %s %d.%.2d.%d", {info.os.platformName, info.os.major, info.os.minor, info.os.build}));
    b.push_back(kSeparatorLine);
    b.push_back("Windows Directory: " + folder(info.windowsDir));
    b.push_back("System Directory: " + folder(info.systemDir));
    b.push_back("Temporary Directory: " + folder(info.tempDir));
    b.push_back(kSeparatorLine);
    b.push_back("Memory Status:");
    b.push_back(Format("Memory in use: %u%%", {m.loadPercent}));
    b.push_back(Format("Total physical memory: %.0n bytes", {bytes(m.totalPhysical)}));
    b.push_back(Format("Free physical memory: %.0n bytes", {bytes(m.freePhysical)}));
    b.push_back(Format("Total page file memory: %.0n bytes", {bytes(m.totalPageFile)}));
    b.push_back(Format("Free page file memory: %.0n bytes", {bytes(m.freePageFile)}));
    b.push_back(Format("Total virtual memory: %.0n bytes", {bytes(m.totalVirtual)}));
    b.push_back(Format("Free virtual memory: %.0n bytes", {bytes(m.freeVirtual)}));
    b.push_back(kSeparatorLine);
    b.push_back("Environment Information:");
    for (const auto& e : info.environment) b.push_back(e);
    b.push_back(kSeparatorLine);
    b.push_back("Drive Information:");
    for (const auto& d : info.drives) {
        // Sizes are read for fixed drives only; whatever the other types hold in those fields
        // stays out of the log.
        if (d.type == platform::DriveType::Fixed)
            b.push_back(Format(
                "%s, %s, Total Disk Spaces: %.0n bytes, Free Disk Spaces: %.0n bytes.",
                {d.root, DriveTypeName(d.type), static_cast<double>(d.totalBytes), static_cast<double>(d.freeBytes)}));
        else
            b.push_back(Format("%s, %s", {d.root, DriveTypeName(d.type)}));
    }
    b.push_back(kSeparatorLine);
    b.push_back("End of System Information");
    b.push_back(kSeparatorLine);
    return b;
}

std::vector<std::string> SettingsBlock(const ProgramProfile& program, const TSetting& setting) {
    // Ties each box to its field in the setting. A new box needs a case here, or it falls through
    // to false and is logged as "No".
    auto value = [&](OptionBox box) {
        switch (box) {
            case OptionBox::Text: return setting.ChkText;
            case OptionBox::SFX: return setting.FVNStub;
            case OptionBox::Padding: return setting.AddPadding;
            case OptionBox::Size: return setting.AdjustSize;
            case OptionBox::ScanBackward: return setting.ScanBackward;
            case OptionBox::CRC32: return setting.FixCRC;
            case OptionBox::CrossRef: return setting.CrossRef;
            case OptionBox::RepairGap: return setting.RepairGap;
            case OptionBox::OpenFixed: return setting.OpenFixed;
            case OptionBox::Posix: return setting.RepairPosix;
            case OptionBox::PlainTar: return setting.PlainTar;
        }
        return false;
    };
    std::vector<std::string> b;
    b.push_back("Setting Information:");
    for (OptionBox box : OptionsModel(program).LogOrder())
        b.push_back(std::string(OptionCaption(box)) + ": " + (value(box) ? "Yes" : "No"));
    b.push_back(std::string(kTempDirLabel) + " " + setting.TempDir);
    b.push_back(std::string(kBufSizeLabel) + " " + std::to_string(setting.BufSize));
    b.push_back(kSeparatorLine);
    b.push_back("End of Setting Information");
    b.push_back(kSeparatorLine);
    return b;
}

std::vector<std::string> ComposeSavedLog(const ProgramProfile& program, const std::vector<std::string>& logLines,
                                         bool includeSysInfo, const TSetting& setting,
                                         const platform::SystemInfo& info) {
    // The choice covers both blocks: without it the settings are left out too, and info is not
    // read.
    if (!includeSysInfo) return logLines;
    // SystemInfoBlock ends with a separator but does not begin with one, so the opening one is
    // added here. The settings block needs none, as it follows the system block's last separator.
    std::vector<std::string> out{kSeparatorLine};
    for (auto& l : SystemInfoBlock(program, info)) out.push_back(std::move(l));
    for (auto& l : SettingsBlock(program, setting)) out.push_back(std::move(l));
    out.insert(out.end(), logLines.begin(), logLines.end());
    return out;
}

namespace {

// Line text as the saved log holds it, appended to out.
void AppendSavedLine(std::string& out, std::string_view line) {
    // A value (an environment variable, a file name inside an archive) can
    // hold a line break; written raw, it would forge the lines after it.
    out += EscapeControls(line);
    out += "\r\n";
}

// Buffered bytes are written once they reach this many.
constexpr size_t kLogBufferBytes = 8 * 1024;

}  // namespace

// The last line is ended by CR LF as well, and an empty list gives an empty string.
std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) AppendSavedLine(out, l);
    return out;
}

void LogFileWriter::Open(const std::string& path) {
    // Clears what an earlier, uncommitted use left behind; otherwise its buffered lines or its
    // kept error would carry over into the new file.
    Discard();
    path_ = path;
    if (!out_.Open(path)) throw EFCreateError(Format(kCannotCreateFile, {path}) + ": " + platform::ErrorText(errno));
}

void LogFileWriter::Add(std::string_view line) {
    // Lines added while no file is open are dropped silently, so a caller may add without asking
    // first.
    if (!IsOpen() || writeError_ != 0) return;
    AppendSavedLine(buffer_, line);
    // The size is checked after the whole line is in, so a write can exceed the limit: 8190 bytes
    // held plus a line of 10 and its CR LF make one write of 8202.
    if (buffer_.size() >= kLogBufferBytes) Flush();
}

void LogFileWriter::Add(const std::vector<std::string>& lines) {
    for (const auto& l : lines) Add(l);
}

void LogFileWriter::Flush() {
    if (buffer_.empty() || writeError_ != 0) return;
    // Cleared so that a short write that sets no errno is not blamed on some older error; such a
    // write is reported as ENOSPC below.
    errno = 0;
    const int64_t written = out_.Files().Write(out_.Handle(), buffer_.data(), buffer_.size());
    // A short count is a failure too and is not retried: 5000 of 8192 bytes taken ends the
    // writing.
    if (written != static_cast<int64_t>(buffer_.size()))
        writeError_ = errno != 0 ? errno : ENOSPC;
    else
        out_.NoteWritten(written);
    // Emptied after a failure as well; the bytes are lost, but Commit will refuse the file anyway.
    buffer_.clear();
}

void LogFileWriter::Commit() {
    // The last lines may still be in the buffer, so the error is looked at only after this write.
    Flush();
    const std::string failed = Format("Cannot write file %s", {path_}) + ": ";
    if (writeError_ != 0) {
        // Copied first, because Discard resets writeError_ to 0.
        const int code = writeError_;
        Discard();
        throw EWriteFailed(failed + platform::ErrorText(code));
    }
    if (!out_.Commit()) throw EWriteFailed(failed + platform::ErrorText(errno));
}

// Open calls this before anything is open, so it has to work in that state too. path_ is left
// alone.
void LogFileWriter::Discard() {
    out_.Discard();
    buffer_.clear();
    writeError_ = 0;
}

void WriteLogFile(const std::string& path, const std::vector<std::string>& lines, platform::FileSystem& files) {
    LogFileWriter out(files);
    out.Open(path);
    out.Add(lines);
    // Add raises nothing when a write fails; the failure surfaces here.
    out.Commit();
}

}  // namespace qm
