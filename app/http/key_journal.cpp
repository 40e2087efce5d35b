#include "key_journal.h"

#include "http_platform.h"
#include "job_json.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace kvitor::http {

void FileKeyJournal::taken(const JobRecord& record)
{
    AppendDurably(path_, RecordToJournal(record).dump() + "\n");
}

void FileKeyJournal::finished(const JobRecord& record)
{
    AppendDurably(path_, RecordToJournal(record).dump() + "\n");
}

std::vector<JobRecord> FileKeyJournal::load()
{
    std::ifstream in(std::filesystem::path(std::u8string(path_.begin(), path_.end())), std::ios::binary);
    std::map<std::uint64_t, JobRecord> byId;
    std::string line;
    while (std::getline(in, line)) {
        // A line cut short by a power cut is skipped; its job's first line stands.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            continue;
        if (std::optional<JobRecord> r = RecordFromJournal(j))
            byId[r->id] = *r;
    }
    std::vector<JobRecord> out;
    for (auto& [id, r] : byId)
        out.push_back(std::move(r));
    return out;
}

} // namespace kvitor::http
