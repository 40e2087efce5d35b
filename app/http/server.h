// The HTTP server: listens on the loopback address only, one thread accepts,
// one thread a connection (at most kMaxConnections at once; when all are
// taken, the oldest that never carried the token is closed for the new one,
// and only when every one carried it does a new connection get 503).
// Every request is read with bounded header and body sizes and a time-out,
// handed to Api::handle, and answered. Nothing here touches the engine.
#pragma once

#include "api.h"

#include <memory>
#include <string>
#include <string_view>

namespace kvitor::http {

class HttpServer {
public:
    explicit HttpServer(Api& api);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and starts serving. False with
    // a reason when the port cannot be had.
    bool start(int port, std::string& error);
    // Stops accepting, closes every connection and joins the threads.
    void stop();
    int port() const;

    static constexpr int kMaxConnections = 16;
    static constexpr int kReadSeconds = 15; // a request must arrive whole within this
    static constexpr std::size_t kHeaderLimit = 8 * 1024;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The answer to a request given as its bytes, read with the server's own
// limits (a request cut short is answered as not well-formed): the path of
// one request through the server without a socket.
Response AnswerRequestBytes(Api& api, std::string_view bytes);

} // namespace kvitor::http
