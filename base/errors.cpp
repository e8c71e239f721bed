/*
 * Each constructor prefixes what() while message() keeps the bare text. For example,
 * ArgumentError("bad") has what() "Invalid argument(s): bad" and message() "bad".
 */
#include "base/errors.h"

namespace brimloft {

ArgumentError::ArgumentError(const std::string& message)
    : Error("Invalid argument(s): " + message), _message(message) {}

StateError::StateError(const std::string& message)
    : Error("Bad state: " + message), _message(message) {}

Exception::Exception(const std::string& message)
    : Error("Exception: " + message), _message(message) {}

}  // namespace brimloft
