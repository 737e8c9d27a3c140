// A small forward HTTP proxy on 127.0.0.1: relays absolute-form requests
// (GET http://host:port/path) and CONNECT tunnels, and records what it saw.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_raw_server.h"

namespace vantorix::testing {

// Each client connection runs through serve(), which reads one request head, records it, opens an
// upstream socket with connect_to() and hands both sockets to relay() until the exchange ends. A
// CONNECT gets a 200 and then raw bytes both ways; any other method has its head rewritten for the
// origin first. Handlers append to the recorded lists under the mutex that the accessors also
// take, so a test may read them while requests are still running.
class HttpProxy {
  public:
    // `refuse_connect`: answer every CONNECT with 403 instead of tunnelling.
    explicit HttpProxy(bool refuse_connect = false)
        : refuse_connect_(refuse_connect), server_([this](RawConnection& c) { serve(c); }) {}

    int port() const { return server_.port(); }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // Request lines received, in order ("GET http://... HTTP/1.1", "CONNECT ...").
    std::vector<std::string> request_lines() const {
        // The copy is made before the lock goes, so the caller's list no longer changes with later
        // requests.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Proxy-Authorization values received, in order.
    std::vector<std::string> authorizations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

  private:
    // Resolves and connects over IPv4 only, trying just the first address found. Gives NO_SOCKET
    // on any failure; otherwise the caller must close the socket.
    static Socket connect_to(const std::string& host, const std::string& port) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return NO_SOCKET;
        Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd != NO_SOCKET &&
            ::connect(fd, found->ai_addr, static_cast<socket_length>(found->ai_addrlen)) != 0) {
            close_socket(fd);
            fd = NO_SOCKET;
        }
        ::freeaddrinfo(found);
        return fd;
    }

    // Copies bytes both ways until either side closes, a side is quiet for
    // five seconds or the server stops.
    static void relay(const RawConnection& client, Socket b) {
        const Socket a = client.fd();
        char buffer[8192];
        // 250 polls of 20 ms make the five seconds. Traffic in either direction sets the count
        // back to 0, so a long download stays up while the client says nothing.
        for (int quiet = 0; quiet < 250;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            const int ready = poll_sockets(p, 2, 20);
            if (ready < 0 || client.stopping()) return;
            if (ready == 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            for (int i = 0; i < 2; ++i) {
                // A hang-up or error is read as well: the receive then yields 0 or less once
                // nothing is left, which ends the relay.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                socket_io n = receive_bytes(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                if (send_bytes(i == 0 ? b : a, buffer, static_cast<size_t>(n)) != n) return;
            }
        }
    }

    void serve(RawConnection& client) {
        std::string head = client.read_head();
        if (head.empty()) return;
        size_t eol = head.find("\r\n");
        std::string request_line = head.substr(0, eol);
        std::string header_lines = eol == std::string::npos ? std::string() : head.substr(eol + 2);
        {
            // Recorded before the method is looked at, so refused and failed requests are listed
            // too. The lock ends with this block and is not held during the relay.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(request_line);
            size_t p = header_lines.find("Proxy-Authorization: ");
            if (p != std::string::npos) {
                // 21 is the length of "Proxy-Authorization: ". If no line end follows, the value
                // runs to the end of the head.
                size_t start = p + 21, end = header_lines.find("\r\n", start);
                authorizations_.push_back(header_lines.substr(start, end - start));
            }
        }
        size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
        std::string method = request_line.substr(0, sp1);
        std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

        if (method == "CONNECT") {
            if (refuse_connect_) {
                client.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            size_t colon = target.rfind(':');
            Socket upstream = connect_to(target.substr(0, colon), target.substr(colon + 1));
            if (upstream == NO_SOCKET) {
                client.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            // Must go out before relaying: the client waits for this answer before it sends
            // anything through the tunnel.
            client.send("HTTP/1.1 200 Connection established\r\n\r\n");
            relay(client, upstream);
            close_socket(upstream);
            return;
        }

        // "http://host:port/path" -> host, port, "/path".
        size_t host_start = target.find("://") + 3;
        size_t path_start = target.find('/', host_start);
        std::string authority = target.substr(host_start, path_start - host_start);
        std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
        size_t colon = authority.rfind(':');
        Socket upstream =
            connect_to(authority.substr(0, colon),
                       colon == std::string::npos ? "80" : authority.substr(colon + 1));
        if (upstream == NO_SOCKET) {
            client.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        std::string forwarded = method + " " + path + " HTTP/1.1\r\n";
        size_t pos = 0;
        while (pos < header_lines.size()) {
            size_t end = header_lines.find("\r\n", pos);
            if (end == std::string::npos) end = header_lines.size();
            std::string line = header_lines.substr(pos, end - pos);
            pos = end + 2;
            // Proxy headers are meant for this hop only, and the client's Connection line gives
            // way to the one added below.
            if (line.rfind("Proxy-", 0) == 0 || line.rfind("Connection:", 0) == 0) continue;
            forwarded += line + "\r\n";
        }
        // Asks the origin to close after its answer, which ends the relay at once instead of after
        // the quiet time.
        forwarded += "Connection: close\r\n\r\n";
        RawConnection up(upstream);
        if (up.send(forwarded)) relay(client, upstream);
        close_socket(upstream);
    }

    // Set before server_ is built and only read afterwards, so handlers use it without the lock.
    bool refuse_connect_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> authorizations_;
    RawHttpServer server_;  // last: stops before the rest goes
};

}  // namespace vantorix::testing
