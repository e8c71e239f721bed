/*
 * Runs a child program through posix_spawnp, with standard input from /dev/null and its output,
 * and its errors when kept, on pipes. readLine and finish both read into _output under a deadline,
 * using poll. readLine hands out whole lines from _lineStart on, while finish drains both pipes to
 * their end and then waits for the exit. The child is reaped once with waitpid, and _status
 * records that. Before _status is set, kill, terminate and the destructor still act on the child.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

extern char** environ;

namespace brimloft::test {
namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds left for poll, never negative: a passed deadline gives 0, so poll returns at
// once.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(left, 0));
}

// posix_spawn's argument and environment arrays, kept alive with their strings.
class Strings {
  public:
    // All the strings are stored before any pointer is taken, so growing the vector cannot move a
    // buffer already pointed to. The trailing null ends the array as exec requires.
    explicit Strings(const QStringList& list) {
        for (const QString& entry : list) {
            _strings.push_back(entry.toStdString());
        }
        for (std::string& entry : _strings) {
            _pointers.push_back(entry.data());
        }
        _pointers.push_back(nullptr);
    }
    char** get() { return _pointers.data(); }

  private:
    std::vector<std::string> _strings;
    std::vector<char*> _pointers;
};

}  // namespace

Subprocess::Subprocess(const QString& program, const QStringList& arguments, Errors errors,
                       const QString& workingDir,
                       const std::optional<QProcessEnvironment>& environment) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other children; dup2 in the child makes descriptors
    // without the flag. The error pipe exists only in kept mode.
    if (pipe2(out, O_CLOEXEC) != 0 || (errors == Errors::kept && pipe2(err, O_CLOEXEC) != 0)) {
        _startError = std::strerror(errno);
        // -1 marks ends that were never opened.
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // passedOn adds no action, so the child inherits the test's own standard error.
    if (errors == Errors::merged) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    } else if (errors == Errors::kept) {
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    const std::string folder = workingDir.toStdString();
    // An empty workingDir keeps the test's current folder.
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    Strings argv(QStringList{program} + arguments);
    std::optional<Strings> envp;
    if (environment) {
        // A given environment replaces the whole environment; without one the child gets the
        // test's own.
        envp.emplace(environment->toStringList());
    }
    const std::string file = program.toStdString();
    const int spawned = posix_spawnp(&_pid, file.c_str(), &actions, nullptr, argv.get(),
                                     envp ? envp->get() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that the read ends reach end of file once the child has
    // closed its copies. The read ends are kept even when the spawn failed.
    close(out[1]);
    if (err[1] >= 0) {
        close(err[1]);
    }
    _out = out[0];
    _err = err[0];
    // With _pid at -1, finish returns -1, and kill, wait and the destructor do nothing.
    if (spawned != 0) {
        _pid = -1;
        _startError = "cannot start " + file + ": " + std::strerror(spawned);
    }
}

Subprocess::~Subprocess() {
    // A child that is still running is killed and reaped, so no zombie is left.
    if (_pid > 0 && !_status) {
        kill();
        wait();
    }
    for (const int fd : {_out, _err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// One read of up to 64 KiB. EINTR counts as progress, so the caller polls again. End of file or
// another error closes the pipe and sets fd to -1, which ends the caller's loop.
bool Subprocess::readSome(int& fd, QByteArray& into) {
    char chunk[65536];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
        into.append(chunk, got);
        return true;
    }
    if (got < 0 && errno == EINTR) {
        return true;
    }
    close(fd);
    fd = -1;
    return false;
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Searches only after the last line handed out. _output keeps everything, so output()
        // still holds the lines already read.
        const qsizetype end = _output.indexOf('\n', static_cast<qsizetype>(_lineStart));
        if (end >= 0) {
            // With "ab\ncd" and _lineStart 0, end is 2, the line is "ab" and _lineStart becomes 3.
            std::string line(_output.constData() + _lineStart, end - _lineStart);
            _lineStart = static_cast<std::size_t>(end) + 1;
            return line;
        }
        // Once the pipe is closed, a last line without a newline is never returned.
        if (_out < 0) {
            return std::nullopt;
        }
        pollfd ready{_out, POLLIN, 0};
        // A timeout gives none; bytes read so far stay for the next call.
        if (poll(&ready, 1, millisecondsUntil(deadline)) == 0) {
            return std::nullopt;
        }
        readSome(_out, _output);
    }
}

bool Subprocess::exitedBy(Clock::time_point deadline) {
    if (_status) {
        return true;
    }
    // A pidfd becomes readable when the child exits, which puts a deadline on the wait. If it
    // cannot be opened, the wait below blocks until the exit.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
    if (pidfd >= 0) {
        pollfd exited{pidfd, POLLIN, 0};
        const int ready = poll(&exited, 1, millisecondsUntil(deadline));
        close(pidfd);
        if (ready == 0) {
            return false;
        }
    }
    wait();
    return true;
}

std::optional<int> Subprocess::finish(std::chrono::milliseconds timeout) {
    if (_pid <= 0) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    // Both pipes are drained first, because a child blocked on a full pipe would never exit.
    while (_out >= 0 || _err >= 0) {
        pollfd pipes[2];
        nfds_t count = 0;
        for (const int fd : {_out, _err}) {
            if (fd >= 0) {
                pipes[count++] = pollfd{fd, POLLIN, 0};
            }
        }
        // One deadline covers both the reading and the exit.
        if (poll(pipes, count, millisecondsUntil(deadline)) == 0) {
            kill();
            wait();
            return std::nullopt;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // revents also reports a hang-up; the read then gets end of file and closes that pipe.
            if (pipes[i].revents != 0) {
                if (pipes[i].fd == _out) {
                    readSome(_out, _output);
                } else {
                    readSome(_err, _errors);
                }
            }
        }
    }
    if (!exitedBy(deadline)) {
        kill();
        wait();
        return std::nullopt;
    }
    // A child ended by a signal gives -1.
    return WIFEXITED(*_status) ? WEXITSTATUS(*_status) : -1;
}

void Subprocess::kill() {
    // Signals only an unreaped child, because once it is reaped its pid may belong to another
    // process.
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
    }
}

void Subprocess::terminate() {
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGTERM);
    }
}

// Retries on EINTR. The status is kept so that later calls and the destructor do not reap twice.
void Subprocess::wait() {
    if (_pid <= 0 || _status) {
        return;
    }
    int status = 0;
    while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _status = status;
}

}  // namespace brimloft::test
