// The real Linux kvitor for end-to-end tests: a copy of the program and
// libkasalink.so in a folder of its own with "kvitor.ini" (the HTTP
// interface on), started on the offscreen platform against fpsim, stopped,
// killed and started again.
#pragma once

#include "fpsim_process.h"
#include "http_client.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace httptest {

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// A free loopback port: bound once by the system's choice, then let go.
inline int FreePort()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// How often `what` stands in `text` (an article's name on the tape).
inline std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The number of the last receipt on the tape ("=== BEGIN SALE 0000007 ..."), -1 without one.
inline long LastSaleNumber(const std::string& tape)
{
    const std::size_t at = tape.rfind("=== BEGIN SALE ");
    if (at == std::string::npos)
        return -1;
    return std::stol(tape.substr(at + 15, 7));
}

// The requests for command `cmd` that fpsim logged with one of `outcomes`
// ("dropped": carried out, its reply lost on the way back).
inline std::size_t CountCommand(const fpsim::FpsimProcess& printer, int cmd,
                                std::initializer_list<std::string_view> outcomes = {"executed"})
{
    std::size_t n = 0;
    for (const auto& e : printer.events())
        n += e.cmd == cmd && std::find(outcomes.begin(), outcomes.end(), e.outcome) != outcomes.end();
    return n;
}

class KvitorApp {
public:
    // extraHttp: more lines of the [HTTP] section (e.g. "ORIGINS=...").
    KvitorApp(const fpsim::FpsimProcess& printer, const std::string& extraHttp = "", bool windowsCodePage = true)
    {
        std::random_device random;
        folder_ = (std::filesystem::temp_directory_path() / ("kvitor-http-" + std::to_string(random()))).string();
        std::filesystem::create_directories(folder_ + "/run");
        std::filesystem::permissions(folder_ + "/run", std::filesystem::perms::owner_all);
        std::filesystem::copy_file(KVITOR_EXECUTABLE, folder_ + "/kvitor");
        std::filesystem::copy_file(KASALINK_LIBRARY,
                                   folder_ + "/" + std::filesystem::path(KASALINK_LIBRARY).filename().string());
        port_ = FreePort();
        ini_ = "[INIT]\r\nPORT=" + printer.slavePath() + "\r\nDATAFILE=" + jobFile() + "\r\nWIN=" +
               (windowsCodePage ? "1" : "0") + "\r\n[HTTP]\r\nON=1\r\nPORT=" + std::to_string(port_) + "\r\n" +
               extraHttp;
        WriteAll(folder_ + "/kvitor.ini", ini_);
    }
    ~KvitorApp()
    {
        stop();
        std::error_code ec;
        if (!std::getenv("KVITOR_KEEP_TEST_DIR"))
            std::filesystem::remove_all(folder_, ec);
    }
    // After the printer restarted: its slave path changed.
    void pointAt(const fpsim::FpsimProcess& printer)
    {
        const std::size_t a = ini_.find("PORT=") + 5;
        ini_.replace(a, ini_.find("\r\n", a) - a, printer.slavePath());
        WriteAll(folder_ + "/kvitor.ini", ini_);
    }

    // Starts kvitor and waits until it serves GET /status with the printer ready.
    bool start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
            const int out = ::open((folder_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int err = ::open((folder_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::chdir(folder_.c_str());
            const std::string exe = folder_ + "/kvitor";
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return WaitFor(
            [&] {
                const Reply r = Send(port_, "GET", "/status");
                return r.status == 200 && r.body.find("\"printer_ready\": true") != std::string::npos;
            },
            std::chrono::seconds(60));
    }
    void stop(int signal = SIGTERM)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    int port() const { return port_; }
    const std::string& folder() const { return folder_; }
    std::string jobFile() const { return folder_ + "/out.txt"; }
    std::string token() const
    {
        std::string t = ReadAll(folder_ + "/kvitor.token");
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        return t;
    }
    std::string output() const { return ReadAll(folder_ + "/stdout.txt") + ReadAll(folder_ + "/stderr.txt"); }

    // POST /jobs with the token, a key and a JSON body.
    Reply postJson(const std::string& key, const std::string& json, const std::string& query = "?wait=60") const
    {
        return Send(port_, "POST", "/jobs" + query,
                    {{"Authorization", "Bearer " + token()}, {"Idempotency-Key", key}, {"Content-Type", "application/json"}},
                    json);
    }

private:
    std::string folder_;
    std::string ini_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace httptest
