// Where an entry may be written: stored names checked and split, and the
// target's folders walked one component at a time below the chosen folder
// without following symbolic links, so that nothing an archive names (or a
// link planted in the folder) can place a file outside it.
#pragma once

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

}  // namespace qm::sfx
