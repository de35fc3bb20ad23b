// The exception family shared by the platform layer, the ZIP engine and the
// front end. Texts are the user-visible messages, already formatted.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// Root of the family: the ZIP engine's outer guard and the per-entry guard
// catch exactly this type; anything else passes on.
class EAppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of the two file errors, with the path for %s.
inline constexpr const char* kCannotCreateFile = "Cannot create file %s";
inline constexpr const char* kCannotOpenFile = "Cannot open file %s";

// kCannotCreateFile
class EFCreateError : public EAppError {
public:
    using EAppError::EAppError;
};

// kCannotOpenFile
class EFOpenError : public EAppError {
public:
    using EAppError::EAppError;
};

// "Range check error"
class ERangeError : public EAppError {
public:
    using EAppError::EAppError;
};

// Stream misuse, such as "%s.Seek not implemented".
class EStreamError : public EAppError {
public:
    using EAppError::EAppError;
};

// A failing operating-system call, with the system's error text.
class EOSError : public EAppError {
public:
    EOSError(int code, const std::string& text) : EAppError(text), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// A missing embedded resource.
class EResNotFound : public EAppError {
public:
    using EAppError::EAppError;
};

}  // namespace qm

namespace qm {

// The output could not take all the bytes written to it (a full disk, a
// failing device). Deliberately outside EAppError: no per-entry guard may
// swallow it, because every later entry would be lost the same way; the run
// fails as a whole.
class EWriteFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qm
