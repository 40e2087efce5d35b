#include "server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace kvitor::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// One connection: its own I/O context, so that its reads and writes can have
// a time-out while the thread itself waits for a job's outcome.
struct Connection {
    std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>();
    std::thread thread;
    std::atomic<bool> finished{false};
    // A request on it carried the token: it is never closed to make room.
    std::atomic<bool> authenticated{false};
    // Its request is being answered (a job's may wait for the printer): not
    // closed either. A request without the token is answered at once.
    std::atomic<bool> answering{false};
    bool closing = false;                // closed to make room (under the server's mutex)
    beast::tcp_stream* stream = nullptr; // used only on the connection's own thread
};

// Headers of which a second copy would let two parts of a chain read two
// different requests: a request with one of them twice is refused.
constexpr const char* kOnceOnly[] = {"host", "origin", "authorization", "idempotency-key", "content-type",
                                     "content-length", "prefer"};

Request ToRequest(const bhttp::request<bhttp::string_body>& in)
{
    Request r;
    r.method = std::string(in.method_string());
    r.target = std::string(in.target());
    for (const auto& field : in) {
        std::string name(field.name_string());
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (r.headers.count(name) && r.repeatedHeader.empty())
            for (const char* once : kOnceOnly)
                if (name == once)
                    r.repeatedHeader = std::string(field.name_string());
        r.headers[name] = std::string(field.value());
    }
    r.body = in.body();
    return r;
}

bhttp::response<bhttp::string_body> ToResponse(const Response& res, unsigned version, bool keepAlive, bool head)
{
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    out.set(bhttp::field::server, "kvitor");
    if (!res.contentType.empty())
        out.set(bhttp::field::content_type, res.contentType);
    for (const auto& [name, value] : res.headers)
        out.insert(name, value);
    out.body() = head ? std::string() : res.body;
    out.keep_alive(keepAlive);
    out.prepare_payload();
    if (head)
        out.content_length(res.body.size());
    return out;
}

// A refusal written before the request is handled (too big, malformed).
Response Plain(int status, const std::string& code, const std::string& message)
{
    Response r;
    r.status = status;
    r.body = "{\"error\": \"" + code + "\", \"message\": \"" + message + "\"}\n";
    return r;
}

// The answer to what the parser made of a request: a refusal of its own when
// it was too big or not HTTP, else the Api's.
Response Answer(Api& api, const bhttp::request_parser<bhttp::string_body>& parser, beast::error_code ec)
{
    if (ec == bhttp::error::body_limit)
        return Plain(413, "too_large", "the body is larger than 64 KiB");
    if (ec == bhttp::error::header_limit)
        return Plain(431, "headers_too_large", "the headers are larger than 8 KiB");
    if (ec)
        return Plain(400, "bad_request", "the request is not well-formed HTTP/1.1");
    return api.handle(ToRequest(parser.get()));
}

void Limit(bhttp::request_parser<bhttp::string_body>& parser)
{
    parser.header_limit(static_cast<std::uint32_t>(HttpServer::kHeaderLimit));
    parser.body_limit(Api::kBodyLimit);
}

} // namespace

Response AnswerRequestBytes(Api& api, std::string_view bytes)
{
    bhttp::request_parser<bhttp::string_body> parser;
    Limit(parser);
    beast::error_code ec;
    std::size_t used = 0;
    while (!ec && used < bytes.size() && !parser.is_done()) {
        const std::size_t n = parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (n == 0 && !ec)
            break;
        used += n;
    }
    if (!ec && !parser.is_done()) {
        // The bytes end here, as a connection closed after them.
        parser.put_eof(ec);
        if (!ec && !parser.is_done())
            ec = bhttp::error::partial_message;
    }
    if (ec == bhttp::error::need_more)
        ec = bhttp::error::partial_message;
    return Answer(api, parser, ec);
}

struct HttpServer::State {
    explicit State(Api& a) : api(a) {}
    Api& api;
    net::io_context acceptIo;
    tcp::acceptor acceptor{acceptIo};
    std::thread acceptThread;
    std::mutex mutex;
    std::list<std::unique_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};
    int port = 0;

    void accept();
    void serve(Connection& c, tcp::socket socket);
    void reap();
    bool makeRoom();
};

// All connections are taken: the oldest that never carried the token is
// closed for the new one, so that connections held open by others (sent a
// byte at a time) never keep the till out. False when every connection
// carried the token. Under the mutex.
bool HttpServer::State::makeRoom()
{
    for (auto& c : connections) {
        if (c->finished || c->closing || c->authenticated || c->answering)
            continue;
        c->closing = true;
        Connection* conn = c.get();
        net::post(*conn->io, [conn] {
            if (conn->stream)
                conn->stream->close();
        });
        return true;
    }
    return false;
}

void HttpServer::State::reap()
{
    std::lock_guard lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpServer::State::accept()
{
    // The socket is accepted straight into the next connection's own I/O
    // context (a socket cannot move between contexts on Windows before 8.1).
    auto next = std::make_shared<std::unique_ptr<Connection>>(std::make_unique<Connection>());
    acceptor.async_accept(*(*next)->io, [this, next](beast::error_code ec, tcp::socket socket) {
        if (ec || stopping)
            return;
        reap();
        std::unique_lock lock(mutex);
        const auto open = std::count_if(connections.begin(), connections.end(),
                                        [](const auto& c) { return !c->finished && !c->closing; });
        if (open >= kMaxConnections && !makeRoom()) {
            lock.unlock();
            // Told at once rather than left waiting; the socket is fresh, so
            // this small write does not block.
            // Retry-After, as every 503 of the interface has, so a till knows
            // when to send the same request again. No CORS headers: the
            // request's Origin is not read.
            beast::error_code ignored;
            auto busy = Plain(503, "busy", "too many connections");
            busy.headers.emplace_back("Retry-After", "1");
            bhttp::write(socket, ToResponse(busy, 11, false, false), ignored);
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        } else {
            Connection& ref = **next;
            ref.thread = std::thread([this, &ref, s = std::move(socket)]() mutable { serve(ref, std::move(s)); });
            connections.push_back(std::move(*next));
        }
        accept();
    });
}

void HttpServer::State::serve(Connection& c, tcp::socket socket)
{
    beast::tcp_stream stream(std::move(socket));
    c.stream = &stream;
    beast::flat_buffer buffer;
    for (int served = 0; served < 100 && !stopping; ++served) {
        bhttp::request_parser<bhttp::string_body> parser;
        Limit(parser);
        // Stays an error when the read is cut off by stop().
        beast::error_code ec = net::error::operation_aborted;
        stream.expires_after(std::chrono::seconds(kReadSeconds));
        bhttp::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
        c.io->restart();
        c.io->run();
        // Ended by the other side, by the time-out, or closed here (to make
        // room, or to stop).
        if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout || stopping ||
            !stream.socket().is_open())
            break;
        bool keepAlive = false;
        unsigned version = 11;
        bool head = false;
        if (!ec) {
            const auto& req = parser.get();
            version = req.version();
            keepAlive = req.keep_alive();
            head = req.method() == bhttp::verb::head;
        }
        c.answering = true;
        const Response res = Answer(api, parser, ec);
        if (res.authenticated)
            c.authenticated = true;
        c.answering = false;
        beast::error_code wec = net::error::operation_aborted;
        stream.expires_after(std::chrono::seconds(kReadSeconds));
        auto out = ToResponse(res, version, keepAlive, head);
        bhttp::async_write(stream, out, [&](beast::error_code e, std::size_t) { wec = e; });
        c.io->restart();
        c.io->run();
        if (wec || !keepAlive || ec)
            break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    c.stream = nullptr;
    c.finished = true;
}

HttpServer::HttpServer(Api& api) : state_(std::make_unique<State>(api)) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(int port, std::string& error)
{
    State& s = *state_;
    beast::error_code ec;
    const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    s.acceptor.open(at.protocol(), ec);
    // Another program must not share our port on Windows.
#ifdef _WIN32
    if (!ec) {
        BOOL on = TRUE;
        ::setsockopt(s.acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on);
    }
#else
    if (!ec)
        s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec)
        s.acceptor.bind(at, ec);
    if (!ec)
        s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        // The same words on both systems: mingw's message for Windows'
        // WSAEADDRINUSE is "Unknown error (10048)", which tells the operator nothing.
        const bool taken = ec == net::error::address_in_use;
        error = "127.0.0.1:" + std::to_string(port) + ": " + (taken ? std::string("Address already in use") : ec.message());
        return false;
    }
    s.port = s.acceptor.local_endpoint().port();
    s.accept();
    s.acceptThread = std::thread([&s] { s.acceptIo.run(); });
    return true;
}

void HttpServer::stop()
{
    State& s = *state_;
    if (!s.acceptThread.joinable())
        return;
    s.stopping = true;
    net::post(s.acceptIo, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
    });
    s.acceptThread.join();
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock(s.mutex);
        all.swap(s.connections);
    }
    // Each connection closes its own socket on its own thread; a read or a
    // write under way ends at once.
    for (auto& c : all) {
        Connection* conn = c.get();
        net::post(*conn->io, [conn] {
            if (conn->stream)
                conn->stream->close();
        });
    }
    for (auto& c : all)
        if (c->thread.joinable())
            c->thread.join();
}

int HttpServer::port() const
{
    return state_->port;
}

} // namespace kvitor::http
