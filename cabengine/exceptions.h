// The CAB engine's failure: a message for the log's general error line.
// Thrown by value, caught by reference; never leaves the library.
#pragma once

#include <stdexcept>
#include <string>

namespace qm::cab {

class CCabException : public std::runtime_error {
public:
    explicit CCabException(const std::string& message) : std::runtime_error(message) {}
};

// Throws CCabException with what, and the system's text for errno.
[[noreturn]] void ThrowOsError(const std::string& what, int osError);

}  // namespace qm::cab
