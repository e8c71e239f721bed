// A program a test starts, with posix_spawn: pipes for what it prints, a deadline on every wait.
// Not QProcess: Qt starts a child with clone() and runs its own code in it, in the parent's
// memory, before exec, which corrupts ThreadSanitizer's view of the parent; the host's tests run
// under it. posix_spawn runs nothing of the sanitizer's in the child.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>

namespace brimloft::test {

class Subprocess {
  public:
    // Where the program's standard error goes: read apart from its output, into its output, or
    // to the test's own standard error.
    enum class Errors { kept, merged, passedOn };

    // Starts `program` (looked up in PATH) with standard input from /dev/null; in `workingDir`
    // and with `environment` when given.
    Subprocess(const QString& program, const QStringList& arguments, Errors errors,
               const QString& workingDir = {},
               const std::optional<QProcessEnvironment>& environment = std::nullopt);
    // Kills the program if it still runs.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Empty once it started; else why it did not.
    const std::string& startError() const { return _startError; }

    // The next line it prints, without its end; none when it ended first or `timeout` passed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    // Reads what it prints to the end and waits for it to exit: its exit code, -1 when it did not
    // start or did not exit normally, none when `timeout` passed first (it is then killed).
    std::optional<int> finish(std::chrono::milliseconds timeout);
    // What it printed, and its standard error when kept (complete after finish()).
    const QByteArray& output() const { return _output; }
    const QByteArray& errors() const { return _errors; }

    // Sends SIGKILL; wait() reaps it.
    void kill();
    // Sends SIGTERM, as a logout would; finish() then waits for the end.
    void terminate();
    void wait();

  private:
    bool readSome(int& fd, QByteArray& into);  // false at the end of the pipe
    bool exitedBy(std::chrono::steady_clock::time_point deadline);

    pid_t _pid = -1;
    int _out = -1;
    int _err = -1;
    std::optional<int> _status;  // waitpid's, once reaped
    QByteArray _output;
    QByteArray _errors;
    std::size_t _lineStart = 0;  // where readLine goes on in _output
    std::string _startError;
};

}  // namespace brimloft::test
