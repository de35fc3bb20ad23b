// The TAR engine's failures: one family under CException, thrown by value
// and caught by reference. ScanAndRebuild turns any of them into the text
// "Error 2: General error. %1" with the failure's message (empty for
// CSDFRMException, which has none); whatever else is thrown becomes
// "Error 3: Unknown error.". Nothing of this family leaves the library.
#pragma once

#include <cstdint>
#include <string>

namespace qm::tar {

// Object base: every engine class answers its run-time class name.
class CObject {
public:
    virtual ~CObject() = default;
    virtual const char* GetRuntimeClassName() const { return "CObject"; }
};

class CException : public CObject {
public:
    const char* GetRuntimeClassName() const override { return "CException"; }
    // Fills text with the failure's message; false (and empty text) when
    // the failure has none.
    virtual bool GetErrorMessage(std::string& text) const {
        text.clear();
        return false;
    }
};

class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException(Cause cause = none, int osError = 0, std::string fileName = {})
        : cause_(cause), osError_(osError), fileName_(std::move(fileName)) {}

    const char* GetRuntimeClassName() const override { return "CFileException"; }
    bool GetErrorMessage(std::string& text) const override;

    Cause GetCause() const { return cause_; }
    int GetOsError() const { return osError_; }
    const std::string& GetFileName() const { return fileName_; }

    // The cause an errno value stands for; unlisted values are generic.
    static Cause CauseFromOsError(int osError);
    [[noreturn]] static void ThrowOsError(int osError, const std::string& fileName = {});

private:
    Cause cause_;
    int osError_;           // errno of the failing call, 0 when none
    std::string fileName_;  // full path, or empty when the operation does not know it
};

class CMemoryException : public CException {
public:
    const char* GetRuntimeClassName() const override { return "CMemoryException"; }
    bool GetErrorMessage(std::string& text) const override {
        text = "Out of memory.";
        return true;
    }
};

class CNotSupportedException : public CException {
public:
    const char* GetRuntimeClassName() const override { return "CNotSupportedException"; }
    bool GetErrorMessage(std::string& text) const override {
        text = "An unsupported operation was attempted.";
        return true;
    }
};

// The engine's own failure, raised by the signature parser.
class CSDFRMException : public CException {
public:
    static constexpr int32_t kMalformedNumber = 5;  // a \x number that is malformed or above 32 bits
    static constexpr int32_t kNoSignature = 27;     // a signature text that yields no signature

    explicit CSDFRMException(int32_t failure) : code(failure) {}
    const char* GetRuntimeClassName() const override { return "CSDFRMException"; }

    int32_t code;
};

}  // namespace qm::tar
