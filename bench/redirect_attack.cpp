// The sign-in's redirect listener while another local process attacks it: a child process sends
// requests for other paths and a head too large, then holds thousands of idle connections, and
// only then comes back as the browser with the right redirect. This process runs the real
// listener and samples how many file descriptors it holds. Prints one line:
// `idle_connections=… refused=… listener_fds_before=… listener_fds_peak=… redirect=taken|lost
// redirect_ms=…`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sharing/redirect_listener.h"

namespace {

constexpr const char* state = "bench-state-0123";

int openConnection(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Everything the listener sends until it closes the connection, waiting at most 15 s.
std::string answerOf(int fd) {
    std::string received;
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, 15000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// The attacker, then the browser. Exits 0 when the redirect was answered 200 by the listener.
[[noreturn]] void attack(quint16 port, int idleCount) {
    int refused = 0;
    const std::string others[] = {
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /?state=guessed&code=x HTTP/1.1\r\n\r\n",
        "GET /?state=" + std::string(state) + " HTTP/1.1\r\nX: " + std::string(17000, 'a'),
    };
    for (int round = 0; round < 10; ++round) {
        for (const std::string& request : others) {
            const int fd = openConnection(port);
            sendAll(fd, request);
            const std::string answer = answerOf(fd);
            refused += answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.1 431");
            ::close(fd);
        }
    }
    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(openConnection(port));
    }
    const auto start = std::chrono::steady_clock::now();
    const int browser = openConnection(port);
    sendAll(browser, "GET /?state=" + std::string(state) + "&code=4%2Fcode HTTP/1.1\r\n\r\n");
    const bool taken = answerOf(browser).starts_with("HTTP/1.1 200");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("idle_connections=%d refused=%d/30 redirect=%s redirect_ms=%lld ", idleCount,
                refused, taken ? "taken" : "lost", static_cast<long long>(took.count()));
    std::fflush(stdout);
    std::_Exit(taken ? 0 : 1);
}

long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleCount = argc > 1 ? std::atoi(argv[1]) : 4512;
    QCoreApplication app(argc, argv);
    brimloft::RedirectListener listener(brimloft::qtTimers(), "gone", state);
    listener.listen(std::chrono::minutes(5));
    const long before = openDescriptors();

    const pid_t child = ::fork();
    if (child == 0) {
        attack(listener.port(), idleCount);
    }
    long peak = before;
    int childStatus = -1;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = std::max(peak, openDescriptors());
        if (::waitpid(child, &childStatus, WNOHANG) == child) {
            app.quit();
        }
    });
    QObject::connect(&listener, &brimloft::RedirectListener::finished,
                     [&] { listener.answer("<p>bench</p>"); });
    sampler.start(5);
    app.exec();
    std::printf("listener_fds_before=%ld listener_fds_peak=%ld\n", before, peak);
    return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 1;
}
