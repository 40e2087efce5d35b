#include "key_journal.h"

#include "http_platform.h"
#include "job_json.h"

#include <filesystem>
#include <fstream>

namespace kvitor::http {

bool FileKeyJournal::taken(const JobRecord& record)
{
    return append(record);
}

bool FileKeyJournal::finished(const JobRecord& record)
{
    return append(record);
}

bool FileKeyJournal::append(const JobRecord& record)
{
    const std::string line = RecordToJournal(record).dump() + "\n";
    // A line cut short (a full disk, a power cut) is ended first, so that it
    // spoils no other line; the empty line or the piece is skipped on reading.
    if (!AppendDurably(path_, unended_ ? "\n" + line : line)) {
        unended_ = true;
        return false;
    }
    unended_ = false;
    lines_ += 1;
    keep(record.id, line);
    if (lines_ > compactAt_)
        compact();
    return true;
}

void FileKeyJournal::keep(std::uint64_t id, std::string line)
{
    kept_[id] = std::move(line);
    // The desk keeps no more than this many records across a restart either.
    while (kept_.size() > JobDesk::kKeptRecords)
        kept_.erase(kept_.begin());
}

void FileKeyJournal::compact()
{
    std::string text;
    for (const auto& [id, line] : kept_)
        text += line;
    if (ReplaceDurably(path_, text)) {
        lines_ = kept_.size();
        compactAt_ = compactAbove_;
        unended_ = false;
    } else {
        // The journal stays as it was and is appended to; tried again later.
        compactAt_ = lines_ + compactAbove_ / 2;
    }
}

std::vector<JobRecord> FileKeyJournal::load()
{
    std::ifstream in(std::filesystem::path(std::u8string(path_.begin(), path_.end())), std::ios::binary);
    std::map<std::uint64_t, JobRecord> byId;
    kept_.clear();
    lines_ = 0;
    unended_ = false;
    std::string line;
    while (std::getline(in, line)) {
        ++lines_;
        // A line without its end was cut short by a power cut or a failed
        // write: the next one starts on a line of its own.
        unended_ = in.eof();
        // A line cut short is skipped; its job's first line stands.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            continue;
        std::optional<JobRecord> r = RecordFromJournal(j);
        if (!r)
            continue;
        keep(r->id, line + "\n");
        byId[r->id] = std::move(*r);
        // Only the newest records count: an old journal of many jobs is never
        // held whole.
        while (byId.size() > JobDesk::kKeptRecords)
            byId.erase(byId.begin());
    }
    if (lines_ > compactAbove_)
        compact();
    std::vector<JobRecord> out;
    for (auto& [id, r] : byId)
        out.push_back(std::move(r));
    return out;
}

} // namespace kvitor::http
