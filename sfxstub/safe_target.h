// Where an entry may be written: stored names checked and split, and the
// target's folders walked one component at a time below the chosen folder
// without following symbolic links, so that nothing an archive names (or a
// link planted in the folder) can place a file outside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qm::sfx {

// A stored name split into its folders and its file name.
struct TTargetName {
    std::vector<std::string> folders;  // every folder below the base, in order
    std::string leaf;                  // file name; empty for a folder entry
};

// Splits a stored name at '/' and '\\' (archives from DOS and Windows
// writers use either), dropping empty and "." components. False for a name
// that must not be extracted: a ".." component, an absolute path, a drive
// part ("C:"), a NUL byte, or nothing left at all.
bool SplitStoredName(const std::string& name, TTargetName* target);

// The target's path as the user sees it: base, a '/' unless base is empty
// or ends in one, then the components joined by '/'.
std::string TargetPathText(const std::string& base, const TTargetName& target);

// Opens each folder of target.folders below the folder baseFd, creating the
// missing ones (mode 0777 less umask). A component that is a symbolic link
// or no folder fails. Returns the descriptor of the deepest folder (owned
// by the caller), or -1 with errno set.
int OpenTargetFolder(int baseFd, const std::vector<std::string>& folders);

// Creates a file of a unique hidden name (prefix, the process and a count)
// in the folder folderFd, readable by its owner only until the entry's own
// mode is set. Returns its descriptor, or -1 with errno set.
int CreateTempIn(int folderFd, const char* prefix, std::string* name);

// Renames the finished temporary file to the entry's name. Without
// `replace`, a file that was not there when the entry started is not
// replaced: whatever appeared there meanwhile (a link planted in the folder
// included) is kept and the move fails. False with errno set.
bool MoveIntoPlace(int folderFd, const char* temp, const char* leaf, bool replace);

// Creates every missing folder of path, like "mkdir -p"; false when path
// does not name a folder afterwards.
bool ForceFolders(const std::string& path);

// What became of one target of ReplaceSafely.
enum class PlaceResult {
    Written,             // complete and checked, now under its name
    FolderEntry,         // a folder entry: its folders exist, nothing else written
    UnsafeName,          // rejected by SplitStoredName (or a folder entry where none are taken)
    NameTooLong,         // a component is longer than a file name may be
    CannotCreateFolder,  // a folder of the path could not be made or is a link
    CannotCreateFile,    // no regular file could be put at the target
    Kept,                // the target existed and the answer was to keep it
    KeptNoAnswer,        // the target existed and no one could be asked
    WriteFailed,         // the new data could not be pushed to the disk
    NotWritten,          // the caller's writer failed, for its own reason
};

// The answer to "replace the existing file?".
enum class ReplaceAnswer { Replace, Keep, NoAnswer };

// What differs between the self-extractors around one file they write.
struct TReplaceRules {
    const char* tempPrefix = ".tmp";  // of the hidden temporary name beside the target
    bool folderEntries = false;       // a name ending in a separator makes its folders
    unsigned umaskBits = 022;         // limits the mode of a new file
    // Asked, with the target path as the user sees it, before an existing
    // regular file is replaced; empty: replace without asking.
    std::function<ReplaceAnswer(const std::string& path)> confirm;
    // Produces the data into fd and, once it checked out, sets its time and
    // mode from baseMode (the old file's permission bits, or 0666 less the
    // umask). False when the file must not take the target's place; the
    // writer keeps its own reason.
    std::function<bool(int fd, unsigned baseMode)> write;
};

// Puts one extracted file at its stored name below the folder baseFd
// (baseText: that folder as the user sees it), so that only a complete,
// checked file ever stands under the name: names that leave the folder and
// links planted in it are refused, the data goes to a temporary file beside
// the target and is renamed over it at the end. A failure removes the
// temporary file and leaves an existing file as it was, so a wrong
// password, damaged data, a full disk or a run killed half-way never cost
// the user the old file. detail gets the system's reason where one helps.
PlaceResult ReplaceSafely(int baseFd, const std::string& baseText, const std::string& name, const TReplaceRules& rules,
                          std::string* detail);

// Why a symbolic link of the stored name target (split as link) must not
// be made, or nullptr when it may: its target must be a relative path that
// stays inside the chosen folder, read from the link's own folder, so that
// no later entry or user can reach outside it through the link.
const char* LinkTargetProblem(const TTargetName& link, const std::string& target);

// Puts a symbolic link to target at its stored name below baseFd, with the
// same rules as ReplaceSafely: the name is checked, the folders walked
// without following links, the link made under a temporary name and
// renamed into place. An existing file or link of the name is replaced
// (after rules.confirm, when set); a folder there is refused. times, when
// not nullptr, become the link's own times.
PlaceResult PlaceLinkSafely(int baseFd, const std::string& baseText, const std::string& name, const std::string& target,
                            const TReplaceRules& rules, const struct timespec* times, std::string* detail);

}  // namespace qm::sfx
