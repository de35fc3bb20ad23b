// The cabinet self-extractor's logic, apart from any window or terminal:
// every file of the cabinet is decoded by libmspack and written into the
// chosen folder. Nothing a cabinet names can place a file outside that
// folder, a link planted in it is never written through, and a file that
// does not come out whole leaves nothing under its name (each file is
// written under a hidden temporary name and renamed into place).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cabsfx/cab_locate.h"
#include "platform/overwrite_answer.h"

namespace qm::cabsfx {

using platform::OverwriteAnswer;

// What became of one file of the cabinet. Only Extracted is a complete
// file; every other result leaves an existing file of that name as it was.
enum class FileResult {
    Extracted,
    NotOverwritten,      // the target existed and the answer was not to overwrite
    KeptNoAnswer,        // the target existed and no one could be asked
    UnsafeName,          // absolute, "..", drive part or empty: nothing written
    NameTooLong,         // a component is longer than a file name may be
    CannotCreateFolder,  // a folder of the path could not be made, or is a link
    CannotCreateFile,    // no regular file could be made at the target
    BadData,             // the cabinet's data for the file is damaged or missing
    WriteFailed,         // the disk took fewer bytes than written (full disk)
    Aborted,             // the user stopped during the file: nothing kept of it
};

struct TFileOutcome {
    std::string name;  // as stored in the cabinet
    FileResult result;
    std::string detail = {};  // the system's error or the decoder's, where one helps
};

bool IsFailure(FileResult result);

// The name with control characters and DEL escaped as "\x1B", for printing.
std::string PrintableName(const std::string& name);

// "name: reason" lines after "%d file(s) extracted successfully".
std::string SummaryText(const std::vector<TFileOutcome>& outcomes);

enum class OverwriteMode { Ask, Always };

struct TExtractOptions {
    std::string folder;  // made when missing; "" is the current folder
    OverwriteMode overwrite = OverwriteMode::Ask;
    // Bytes that all files together may take, 0 for no limit (lets the
    // fuzz target run without filling the disk).
    uint64_t outputLimit = 0;
};

// What the logic needs of a user interface.
class TCabSfxUi {
public:
    virtual ~TCabSfxUi() = default;
    // Whether questions can be answered at all (no terminal: they cannot).
    virtual bool CanAsk() = 0;
    virtual OverwriteAnswer AskOverwrite(const std::string& text) = 0;
    // Polled between files and while a file is written.
    virtual bool AbortRequested() = 0;
};

// Extracts the cabinet at placement inside the file path. Raises
// ECabSfxError when the cabinet cannot be read at all or the folder cannot
// be made or opened; otherwise returns one outcome per file, in cabinet
// order (the files after a stop are not listed).
std::vector<TFileOutcome> ExtractCabinet(const std::string& path, const TCabPlacement& placement,
                                         const TExtractOptions& options, TCabSfxUi& ui);

}  // namespace qm::cabsfx
