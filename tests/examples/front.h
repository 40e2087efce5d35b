// A front for kvitor in the examples' tests: a proxy on a loopback port of
// its own that passes each request to kvitor and its answer back, except
// that it does to the first POST /jobs what a network or a busy kvitor does
// to a till: the answer lost after kvitor printed, the answer held until the
// till gives up, or a 503 with Retry-After before anything was taken. It
// also serves one file (a till's page) to a browser at an origin of its own.
#pragma once

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace examplestest {

enum class Fault {
    None,
    AnswerLost, // passed to kvitor, which prints; the till's connection then reset
    AnswerLate, // passed to kvitor, which prints; the answer kept back until the till closes
    Busy,       // answered 503 queue_full with Retry-After: 1 at once, nothing passed on
};

inline const char* FaultName(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::AnswerLost: return "answer_lost";
    case Fault::AnswerLate: return "answer_late";
    case Fault::Busy: return "busy";
    }
    return "?";
}

class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 32);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            fd_ = -1;
        }
    }
    int port() const { return port_; }
    // A new connection, or -1 once closed.
    int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

inline bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one HTTP message (head and, by Content-Length, body) from fd, with
// `buffer` keeping what came beyond it. Empty when the connection ended.
inline std::string ReadMessage(int fd, std::string& buffer, bool isAnswer)
{
    std::size_t end;
    char chunk[16384];
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, end + 4);
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (const std::size_t cl = lower.find("\r\ncontent-length:"); cl != std::string::npos)
        length = std::stoul(lower.substr(cl + 17));
    if (isAnswer && (lower.rfind("http/1.1 204", 0) == 0 || lower.rfind("http/1.1 304", 0) == 0))
        length = 0;
    while (buffer.size() < end + 4 + length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string message = buffer.substr(0, end + 4 + length);
    buffer.erase(0, end + 4 + length);
    return message;
}

// The value of a header in a message's head ("" when absent).
inline std::string HeaderOf(const std::string& message, const std::string& name)
{
    std::string lower = message.substr(0, message.find("\r\n\r\n"));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    std::size_t from = at + 3 + name.size();
    const std::size_t to = message.find("\r\n", from);
    while (from < to && message[from] == ' ')
        ++from;
    return message.substr(from, to - from);
}

// The answer with "Connection: close" in place of any Connection header.
inline std::string OneRequestOnly(const std::string& answer)
{
    const std::size_t headEnd = answer.find("\r\n\r\n");
    std::string head = answer.substr(0, headEnd + 2), out;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t eol = head.find("\r\n", at);
        std::string line = head.substr(at, eol + 2 - at);
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("connection:", 0) != 0)
            out += line;
        if (at == 0)
            out += "Connection: close\r\n";
        at = eol + 2;
    }
    return out + answer.substr(headEnd + 2);
}

class Front {
public:
    Front(int kvitorPort, Fault fault) : kvitorPort_(kvitorPort), fault_(fault)
    {
        accepter_ = std::thread([this] {
            for (int client; (client = listener_.accept()) >= 0;) {
                std::lock_guard<std::mutex> lock(mutex_);
                clients_.push_back(client);
                connections_.emplace_back([this, client] { serve(client); });
            }
        });
    }
    ~Front()
    {
        listener_.close();
        accepter_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : clients_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : connections_)
            t.join();
        for (int fd : clients_)
            ::close(fd);
    }
    int port() const { return listener_.port(); }
    // Whether the fault struck (a POST /jobs came).
    bool struck() const { return struck_; }
    int jobRequests() const { return jobRequests_; }

private:
    Listener listener_;
    int kvitorPort_;
    Fault fault_;
    std::atomic<bool> struck_{false};
    std::atomic<int> jobRequests_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> connections_;
    std::thread accepter_;

    int connectKvitor() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(kvitorPort_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void serve(int client)
    {
        int upstream = -1;
        std::string fromClient, fromKvitor;
        for (;;) {
            std::string request = ReadMessage(client, fromClient, false);
            if (request.empty())
                break;
            // kvitor serves only its own address: the till's request names
            // the front's port, which kvitor would take for another site's.
            const std::string mine = "127.0.0.1:" + std::to_string(port());
            if (const std::size_t h = request.find("Host: " + mine); h != std::string::npos)
                request.replace(h + 6, mine.size(), "127.0.0.1:" + std::to_string(kvitorPort_));
            const bool job = request.rfind("POST /jobs", 0) == 0;
            jobRequests_ += job ? 1 : 0;
            const bool strike = job && fault_ != Fault::None && !struck_.exchange(true);
            if (strike && fault_ == Fault::Busy) {
                std::string origin = HeaderOf(request, "origin");
                // kvitor's own answer when its queue is full (with Retry-After: 1
                // here, for a short test, where kvitor says 5).
                std::string body = R"({"error": "queue_full", "message": "too many jobs are waiting; try again later",)"
                                   R"( "message_uk": "забагато завдань у черзі; спробуйте пізніше"})";
                std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                     "Retry-After: 1\r\nCache-Control: no-store\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n";
                if (!origin.empty())
                    answer += "Access-Control-Allow-Origin: " + origin +
                              "\r\nVary: Origin\r\nAccess-Control-Expose-Headers: Location, Retry-After\r\n";
                SendAll(client, answer + "Connection: close\r\n\r\n" + body);
                break;
            }
            if (upstream < 0 && (upstream = connectKvitor()) < 0)
                break;
            if (!SendAll(upstream, request))
                break;
            const std::string answer = ReadMessage(upstream, fromKvitor, true);
            if (answer.empty())
                break;
            if (strike && fault_ == Fault::AnswerLost) {
                // A reset, as when a cable or a router drops the connection.
                const linger reset{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
            if (strike && fault_ == Fault::AnswerLate) {
                // Kept back until the till gives up and closes (or 60 s).
                pollfd p{client, POLLIN | POLLRDHUP, 0};
                for (int i = 0; i < 600 && ::poll(&p, 1, 100) == 0;)
                    ++i;
                break;
            }
            // One request a connection: a browser then sends the job on a
            // connection of its own, and a reset there reaches the page
            // (on a connection it reused, chromium would itself send the
            // request again before the page saw anything).
            if (!SendAll(client, OneRequestOnly(answer)))
                break;
            break;
        }
        if (upstream >= 0)
            ::close(upstream);
        ::shutdown(client, SHUT_RDWR);
    }
};

// Serves one file at every path, at http://127.0.0.1:<port> (the till's
// page, from an origin kvitor's ORIGINS allows).
class PageServer {
public:
    explicit PageServer(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            for (int c; (c = listener_.accept()) >= 0;) {
                std::string buffer;
                if (!ReadMessage(c, buffer, false).empty()) {
                    std::ifstream in(path_, std::ios::binary);
                    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    SendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\nContent-Length: " +
                                   std::to_string(page.size()) + "\r\n\r\n" + page);
                }
                ::shutdown(c, SHUT_WR);
                char drain[256];
                pollfd p{c, POLLIN, 0};
                while (::poll(&p, 1, 200) > 0 && ::recv(c, drain, sizeof drain, 0) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~PageServer()
    {
        listener_.close();
        thread_.join();
    }
    int port() const { return listener_.port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    Listener listener_;
    std::string path_;
    std::thread thread_;
};

} // namespace examplestest
