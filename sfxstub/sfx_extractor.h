// The self-extractor's logic, apart from any window: open the archive in the
// program's own file, extract every entry into the chosen folder in
// central-directory order, and make the overwrite, password, skip and abort
// decisions. A TSfxUi supplies the folder, the check box and the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfxstub/safe_target.h"
#include "sfxstub/sfx_archive.h"
#include "sfxstub/sfx_ui.h"
#include "sfxstub/window_host.h"
#include "zipengine/decoder.h"

namespace qm::sfx {

class TPkDecryptor;

// What became of one entry. Only Extracted is a complete, checked file with
// its time and permissions set. Every other result leaves an existing file
// of that name as it was: an entry is written under a temporary name in its
// folder and takes the target's name only once its data checked out.
enum class EntryResult {
    Extracted,
    NotOverwritten,      // the target existed and the answer was not to overwrite
    UnsafeName,          // "..", absolute path or drive part: nothing written
    FolderEntry,         // a name ending in '/': its folder was created
    CannotCreateFolder,  // a folder of the path could not be made or is a link
    CannotCreateFile,    // no regular file could be created at the target
    BadLocalHeader,      // no local header at the recorded offset
    UnsupportedVersion,  // version needed to extract above what we read
    UnsupportedMethod,
    InvalidPassword,  // skipped, or every password check used up
    BadData,          // the compressed data ended early or is invalid
    CrcMismatch,      // decoded, but CRC-32 or size differ from the directory
    WriteFailed,      // the file took fewer bytes than written (a full disk)
    Aborted,          // the user stopped during the entry: nothing kept of it
    TooLong,          // decoded to more than its declared size
    NameTooLong,      // a component of the name is longer than a file name may be
    KeptNoAnswer,     // the target existed and no one could be asked
    NoPassword,       // encrypted, and no one could be asked for the password
    TooLarge,         // compressed data of 4 GiB or more in a method other than Stored
    LinkRefused,      // a symbolic link whose target is absolute or leaves the folder
};

struct TEntryOutcome {
    std::string name;
    EntryResult result;
    std::string detail = {};  // the method, version or system error, where one helps
};

// Whether an outcome counts against the extraction: every entry that did
// not come out, except one the user chose to keep (NotOverwritten).
bool IsFailure(EntryResult result);

// The reason shown for an entry that did not come out, as in
// "docs/a.txt: wrong password".
std::string ResultText(const TEntryOutcome& outcome);

// The text shown at the end of an extraction: "%d file(s) unzipped
// successfully" with the files (and links) that came out, "%d folder(s)
// created" when folder entries were made, then, when any entry did not
// come out, their number and one line each.
std::string SummaryText(const std::vector<TEntryOutcome>& outcomes);

// Checks of the password against one entry's encryption header, at most.
inline constexpr int kPasswordRetries = 255;

// text with a "." appended when its last character sorts after '.', as
// error boxes show it.
std::string WithClosingPeriod(const std::string& text);

class TSelfExtractor final : public TSfxLogic {
public:
    // archivePath: the program's own file, read through archiveFiles.
    // storePath: the stored setting's file, "" to neither read nor write
    // it. The extracted files are written through outputFiles, whose
    // handles are the system's (the files are made in real folders).
    TSelfExtractor(TSfxUi& ui, std::string archivePath, std::string storePath,
                   platform::FileSystem& archiveFiles = platform::SystemFiles(),
                   platform::FileSystem& outputFiles = platform::SystemFiles());

    // Start-up: the folder becomes the current directory, the check box
    // the stored setting.
    void Start() override;
    // One extraction, from opening the archive to the result or error
    // message. True when every entry came out, or was kept by the user's
    // own answer.
    bool Unzip() override;
    // A request to close: while extracting, asks "Abort unzip operation?"
    // and returns false on No. Otherwise sets the abort flag, stores the
    // check box state, and returns true.
    bool Close() override;

    bool Unzipping() const override { return unzipping_; }
    bool AbortRequested() const { return aborted_; }
    // Outcomes of the last extraction's entries, in directory order.
    const std::vector<TEntryOutcome>& Outcomes() const { return outcomes_; }

private:
    void ExtractAll(int baseFd, const std::string& baseText);
    EntryResult ExtractEntry(const TSfxEntry& entry, int baseFd, const std::string& baseText, std::string* detail);
    EntryResult WriteEntryData(TSfxEntry entry, int fd, std::string* detail);
    // A symbolic link entry: its data decoded as the link's target.
    EntryResult ExtractLink(const TSfxEntry& entry, int baseFd, const std::string& baseText, const TReplaceRules& rules,
                            std::string* detail);
    EntryResult ObtainPassword(const TSfxEntry& entry, const uint8_t (&header)[12], TPkDecryptor* decryptor);
    // Whether to overwrite; nullopt when the question was due and no one
    // could be asked.
    std::optional<bool> ConfirmOverwrite(const std::string& path);
    void SetTimeAndMode(const TSfxEntry& entry, int fd, unsigned baseMode);
    // Archive progress: drawn and pumped when changed; true means abort.
    bool ArchiveProgress(int percent);

    friend class TEntryFileSink;
    // Entry progress while decoding: never pumps; true means abort.
    bool ItemProgress(int) const { return aborted_; }

    TSfxUi& ui_;
    platform::FileSystem& outputFiles_;
    const std::string archivePath_;
    const std::string storePath_;
    TSfxArchive archive_;
    std::vector<TEntryOutcome> outcomes_;

    bool yesToAll_ = false;             // Yes to All chosen in this extraction
    bool noToAll_ = false;              // No to All chosen in this extraction
    bool aborted_ = false;              // the user asked to stop; never cleared
    bool unzipping_ = false;            // an extraction is running
    bool skipAllPwd_ = false;           // Skip All chosen in this extraction
    bool confirm_ = false;              // ask before overwriting (check box unchecked)
    bool maskPassword_ = true;          // last mask state of the password prompt
    std::string password_;              // the current password; carried across extractions
    int lastProgress_ = 0;              // last value given to the bar
    unsigned umask_ = 0;                // the process's file creation mask
    zip::DecodeScratch decodeScratch_;  // the decoders' blocks, kept from entry to entry
};

}  // namespace qm::sfx
