// Headless chromium driven over its DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte, commands on
// the child's fd 3, answers and events on its fd 4): a page opened, its
// script's state read, and real (trusted) mouse clicks on it, as an
// operator's.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace httptest {

class ChromiumPage {
public:
    using json = nlohmann::json;

    // Starts chromium with a profile folder of its own and opens a blank page.
    bool start(const std::string& chromium, const std::string& profile, const std::string& errFile)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // fd 3: what chromium reads; fd 4: what it writes.
            const int in = ::dup(toChild[0]), out = ::dup(fromChild[1]);
            ::dup2(in, 3);
            ::dup2(out, 4);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(err, 2);
            ::dup2(err, 1);
            for (int fd = 5; fd < 256; ++fd)
                ::close(fd);
            const std::string dataDir = "--user-data-dir=" + profile;
            std::vector<const char*> args = {chromium.c_str(), "--headless", "--disable-gpu", "--no-first-run",
                                             "--disable-background-networking", "--disable-component-update",
                                             "--disable-sync", "--remote-debugging-pipe", dataDir.c_str()};
            // Its sandbox cannot run as root; as anyone else it stays on.
            if (::geteuid() == 0)
                args.push_back("--no-sandbox");
            args.push_back("about:blank");
            args.push_back(nullptr);
            ::execv(chromium.c_str(), const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        write_ = toChild[1];
        read_ = fromChild[0];
        const json target = call("Target.createTarget", {{"url", "about:blank"}});
        if (!target.contains("targetId"))
            return false;
        const json attached = call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
        if (!attached.contains("sessionId"))
            return false;
        session_ = attached["sessionId"].get<std::string>();
        return true;
    }
    ~ChromiumPage()
    {
        if (pid_ <= 0)
            return;
        call("Browser.close", json::object(), false);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(write_);
        ::close(read_);
    }

    void navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }

    // The value of a script expression on the page (null when it threw).
    json evaluate(const std::string& expression)
    {
        const json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        if (!r.contains("result") || r.contains("exceptionDetails"))
            return nullptr;
        return r["result"].value("value", json(nullptr));
    }

    // Waits until the expression is true on the page.
    bool waitUntil(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (evaluate("Boolean(" + expression + ")") == json(true))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A real click (pressed and released) in the middle of the element the
    // selector finds, as the operator's mouse makes it: the page sees a
    // trusted event.
    bool click(const std::string& selector)
    {
        const json box = evaluate("(function () { var e = document.querySelector(" + json(selector).dump() +
                                  "); if (!e) return null; e.scrollIntoView(); var r = e.getBoundingClientRect();"
                                  " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
        if (!box.is_object())
            return false;
        for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
            call("Input.dispatchMouseEvent", {{"type", type},
                                              {"x", box["x"]},
                                              {"y", box["y"]},
                                              {"button", std::string(type) == "mouseMoved" ? "none" : "left"},
                                              {"clickCount", 1}});
        return true;
    }

private:
    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    int nextId_ = 1;
    std::string session_;
    std::string pending_;

    // Sends a command (to the page once attached) and waits for its answer's result.
    json call(const std::string& method, const json& params, bool wait = true)
    {
        const int id = nextId_++;
        json message = {{"id", id}, {"method", method}, {"params", params}};
        if (!session_.empty() && method.rfind("Target.", 0) != 0 && method.rfind("Browser.", 0) != 0)
            message["sessionId"] = session_;
        const std::string text = message.dump() + std::string(1, '\0');
        if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || !wait)
            return json::object();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t nul; (nul = pending_.find('\0')) != std::string::npos;) {
                const json m = json::parse(pending_.substr(0, nul), nullptr, false);
                pending_.erase(0, nul + 1);
                if (m.is_object() && m.value("id", 0) == id)
                    return m.contains("result") ? m["result"] : json::object();
            }
            pollfd p{read_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::read(read_, buf, sizeof buf);
            if (n <= 0)
                break;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        return json::object();
    }
};

} // namespace httptest
