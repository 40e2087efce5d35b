// A plain HTTP/1.1 client for the tests: one request a connection, over
// Boost.Beast, as an integrator's program would send it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace httptest {

struct Reply {
    int status = 0; // 0: no answer (connection refused or cut)
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

inline Reply Send(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = std::string(), bool withHost = true)
{
    namespace net = boost::asio;
    namespace http = boost::beast::http;
    Reply reply;
    try {
        net::io_context io;
        boost::beast::tcp_stream stream(io);
        stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        // Set before the caller's headers: set replaces a field of the same name, so a Host among
        // them wins over this one.
        if (withHost)
            req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        for (const auto& [name, value] : headers)
            req.set(name, value);
        req.body() = body;
        // Takes Content-Length from the body, which must be in place by now; a POST without one
        // still says 0.
        if (!body.empty() || method == "POST")
            req.prepare_payload();
        http::write(stream, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // A longer body makes the read throw, so the caller sees status 0.
        parser.body_limit(16 * 1024 * 1024);
        http::read(stream, buffer, parser);
        const auto& res = parser.get();
        reply.status = static_cast<int>(res.result_int());
        for (const auto& f : res) {
            std::string name(f.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header sent twice keeps its last value.
            reply.headers[name] = std::string(f.value());
        }
        reply.body = res.body();
    } catch (const std::exception&) {
    }
    return reply;
}

} // namespace httptest
