// Error kinds shared by every layer. `what()` is always the text a screen shows, so a store can
// keep `e.what()` as its message.
#pragma once

#include <stdexcept>
#include <string>

namespace brimloft {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A refused argument, e.g. an edit the storyboard will not make. Text: "Invalid argument(s): " +
// message.
class ArgumentError : public Error {
  public:
    explicit ArgumentError(const std::string& message);
    const std::string& message() const { return _message; }

  private:
    std::string _message;
};

// An operation called in a state that does not allow it. Text: "Bad state: " + message.
class StateError : public Error {
  public:
    explicit StateError(const std::string& message);
    const std::string& message() const { return _message; }

  private:
    std::string _message;
};

// A plain failure with a message. Text: "Exception: " + message.
class Exception : public Error {
  public:
    explicit Exception(const std::string& message);
    const std::string& message() const { return _message; }

  private:
    std::string _message;
};

// A document (JSON, a channel reply) whose shape was rejected; the text is the message itself.
class FormatError : public Error {
  public:
    using Error::Error;
};

// A file-system failure; the text names the path and the operating system's reason.
class FileError : public Error {
  public:
    using Error::Error;
};

// A wait that ran out of time.
class TimeoutError : public Error {
  public:
    using Error::Error;
};

}  // namespace brimloft
