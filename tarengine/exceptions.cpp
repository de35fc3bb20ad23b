// Message texts of the file exception and the errno-to-cause mapping.
#include "tarengine/exceptions.h"

#include <cerrno>

namespace qm::tar {
namespace {

const char* CauseText(CFileException::Cause cause) {
    switch (cause) {
        case CFileException::none: return "No error occurred.";
        case CFileException::genericException: return "An unknown error occurred while accessing %1.";
        case CFileException::fileNotFound: return "%1 was not found.";
        case CFileException::badPath: return "%1 contains an invalid path.";
        case CFileException::tooManyOpenFiles: return "%1 could not be opened because there are too many open files.";
        case CFileException::accessDenied: return "Access to %1 was denied.";
        case CFileException::invalidFile: return "An invalid file handle was associated with %1.";
        case CFileException::removeCurrentDir: return "%1 could not be removed because it is the current directory.";
        case CFileException::directoryFull: return "%1 could not be created because the directory is full.";
        case CFileException::badSeek: return "Seek failed on %1";
        case CFileException::hardIO: return "A hardware I/O error was reported while accessing %1.";
        case CFileException::sharingViolation: return "A sharing violation occurred while accessing %1.";
        case CFileException::lockViolation: return "A locking violation occurred while accessing %1.";
        case CFileException::diskFull: return "Disk full while accessing %1.";
        case CFileException::endOfFile: return "An attempt was made to access %1 past its end.";
    }
    // Reached only by a value outside the enumeration. The switch has a case for each enumerator
    // and no default, so a compiler can warn when a new one is left out.
    return "An unknown error occurred while accessing %1.";
}

}  // namespace

bool CFileException::GetErrorMessage(std::string& text) const {
    text = CauseText(cause_);
    std::string::size_type at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, fileName_.empty() ? "an unnamed file" : fileName_);
    return true;
}

// The system's codes are errno values here; each maps to the cause that
// names the same condition.
CFileException::Cause CFileException::CauseFromOsError(int osError) {
    // removeCurrentDir, directoryFull and endOfFile are never returned here; code that wants one
    // of them has to name the cause itself.
    switch (osError) {
        case 0: return none;
        case ENOENT: return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EISDIR: return badPath;
        // The first is the limit of the process, the second that of the whole system.
        case EMFILE:
        case ENFILE: return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS: return accessDenied;
        case EBADF: return invalidFile;
        case EBUSY:  // refused by the deny-write protection of the platform layer
        case ETXTBSY: return sharingViolation;
        case EAGAIN:
        case EDEADLK: return lockViolation;
        case ESPIPE: return badSeek;
        case EIO: return hardIO;
        case ENOSPC:
        case EDQUOT:
        // The file reached a size limit, so it cannot grow, just as on a full disk.
        case EFBIG: return diskFull;
        // EINVAL ends here too, which is why CFile64::Seek tests for it before asking.
        default: return genericException;
    }
}

// Keeps the errno beside the cause because the mapping loses detail: EACCES, EPERM and EROFS all
// become accessDenied. Pass errno straight after the failing call, before another call can change
// it.
void CFileException::ThrowOsError(int osError, const std::string& fileName) {
    throw CFileException(CauseFromOsError(osError), osError, fileName);
}

}  // namespace qm::tar
