// One HTTP request through the server's path without a socket: its bytes
// read by the server's parser with its limits, then Api::handle, against a
// job desk whose printer is ready.
//
// Checked: every answer has a status from 200 to 599 and a JSON body when it
// says JSON; only a request that carries the token is taken as authenticated,
// and only such a request puts a job on the desk; a refusal never queues.
#include "api.h"
#include "fuzz_check.h"
#include "server.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace kvitor::http;

class NoteJournal : public KeyJournal {
public:
    bool taken(const JobRecord&) override { return true; }
    bool finished(const JobRecord&) override { return true; }
    std::vector<JobRecord> load() override { return {}; }
};

const std::string kToken(64, 'a');
constexpr int kPort = 8780;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    NoteJournal journal;
    int wakes = 0;
    JobDesk desk(journal, [&] { ++wakes; });
    PrinterSnapshot ready;
    ready.printerReady = true;
    desk.publish(ready);
    // A request that waits for its job is answered at once.
    desk.close();
    Api api(desk, kToken, ApiSettings{kPort, true, {"http://shop.example"}, 0});

    const Response res = AnswerRequestBytes(api, bytes);
    FUZZ_REQUIRE(res.status >= 200 && res.status <= 599);
    if (res.contentType == "application/json" && !res.body.empty())
        FUZZ_REQUIRE(!nlohmann::json::parse(res.body, nullptr, false).is_discarded());
    const bool tokenInside = bytes.find(kToken) != std::string_view::npos;
    FUZZ_REQUIRE(!res.authenticated || tokenInside);
    const bool queued = desk.hasQueued() || wakes > 0;
    FUZZ_REQUIRE(!queued || (res.authenticated && (res.status == 200 || res.status == 202)));
    FUZZ_REQUIRE(res.status < 200 || res.status >= 300 || res.status == 204 || !res.body.empty());
    return 0;
}
