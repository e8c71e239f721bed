// A file descriptor that closes with its owner: the PipeWire remote the portal opens, until
// PipeWire takes it over.
#pragma once

#include <unistd.h>

#include <utility>

namespace brimloft::host {

class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : _fd(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // Hands the descriptor to whoever closes it from now on.
    int release() { return std::exchange(_fd, -1); }

  private:
    void reset() noexcept {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    int _fd = -1;
};

}  // namespace brimloft::host
