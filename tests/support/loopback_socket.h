// The few socket calls the loopback servers make, on POSIX sockets and on
// Winsock: a socket's type, closing it, polling, sending without a signal.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <stdexcept>

namespace vantorix::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline constexpr int SHUTDOWN_BOTH = SD_BOTH;
using socket_length = int;
using socket_io = int;

// Winsock wants WSAStartup before the first socket of a process.
inline void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("cannot start Winsock");
        return true;
    }();
    (void)started;
}
inline void close_socket(Socket s) {
    ::closesocket(s);
}
inline int poll_sockets(pollfd* fds, unsigned long count, int timeout_ms) {
    return ::WSAPoll(fds, count, timeout_ms);
}
// Winsock raises no signal on a closed peer.
inline constexpr int SEND_FLAGS = 0;
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
inline constexpr int SHUTDOWN_BOTH = SHUT_RDWR;
using socket_length = socklen_t;
using socket_io = ssize_t;

inline void start_sockets() {}
inline void close_socket(Socket s) {
    ::close(s);
}
inline int poll_sockets(pollfd* fds, nfds_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
}
// A peer that went away must not end the test program with SIGPIPE.
inline constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

// send() and recv() with the buffer types of either system.
inline socket_io send_bytes(Socket s, const char* data, std::size_t size) {
    return ::send(s, data, static_cast<int>(size), SEND_FLAGS);
}
inline socket_io receive_bytes(Socket s, char* data, std::size_t size) {
    return ::recv(s, data, static_cast<int>(size), 0);
}

}  // namespace vantorix::testing
