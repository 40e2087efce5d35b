#include "job_desk.h"

#include "job.h"

#include <ctime>

namespace kvitor::http {

const char* const kKeyJournalProblem =
    "kvitor cannot write kvitor-http.jsonl (a full disk, a folder of that name, or no right): jobs over HTTP are not "
    "taken until it can";
const char* const kKeyJournalProblemUk =
    "kvitor не може записати kvitor-http.jsonl (диск повний, папка з такою назвою або немає доступу): завдання через "
    "HTTP не приймаються, доки запис не вдасться";

JobAnswer NothingSent(std::string reason, std::string reasonUk)
{
    JobAnswer a;
    a.verdict = "not_carried_out";
    a.carriedOut = false;
    a.printed = false;
    a.receipt = "not_printed";
    a.reason = std::move(reason);
    a.reasonUk = std::move(reasonUk);
    return a;
}

std::string UtcNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

JobDesk::JobDesk(KeyJournal& journal, std::function<void()> wake) : journal_(journal), wake_(std::move(wake))
{
    for (JobRecord& r : journal_.load()) {
        if (r.state == JobState::Running) {
            // The engine had it when kvitor stopped: the engine's start-up
            // recovery settles it with the printer and tells complete().
            // Until then it is not over: no answer is made up for it.
            if (interrupted_ && records_.count(*interrupted_)) {
                // An earlier one that was never settled (kvitor stopped again
                // meanwhile): what the printer did is not known here.
                JobRecord& older = records_.at(*interrupted_);
                JobAnswer a;
                a.verdict = "uncertain";
                a.receipt = "unresolved";
                a.interrupted = true;
                a.reason = "kvitor stopped while this job ran and again before it was settled; look at the printer's tape";
                a.reasonUk = "kvitor зупинявся під час цього завдання й знову до його з'ясування; перевірте стрічку ЕККА";
                older.answer = a;
                older.state = JobState::Done;
                older.waitingFor.clear();
            }
            r.answer.reset();
            r.waitingFor = "printer";
            interrupted_ = r.id;
        } else if (r.state == JobState::Queued) {
            // Taken but never begun: nothing of it was sent, and a job that
            // waited through a restart may be stale, so it is not run now.
            JobAnswer a = NothingSent(
                "kvitor stopped before this job began; nothing of it was sent; send it again with a new key",
                "kvitor зупинився до початку цього завдання; нічого не надіслано; надішліть його знову з новим ключем");
            a.interrupted = true;
            r.answer = a;
            r.state = JobState::Done;
        }
        if (r.id >= nextId_)
            nextId_ = r.id + 1;
        byKey_[r.key] = r.id;
        records_[r.id] = std::move(r);
    }
    while (records_.size() > kKeptRecords) {
        byKey_.erase(records_.begin()->second.key);
        records_.erase(records_.begin());
    }
}

JobDesk::Submission JobDesk::submit(const std::string& key, const std::string& bodyHash, std::string jobBytes)
{
    std::unique_lock lock(mutex_);
    if (auto known = byKey_.find(key); known != byKey_.end()) {
        const JobRecord& r = records_.at(known->second);
        return {r.bodyHash == bodyHash ? Submitted::Known : Submitted::KeyConflict, r};
    }
    if (queue_.size() >= kQueueLimit)
        return {Submitted::Busy, {}};
    JobRecord r;
    r.id = nextId_++;
    r.key = key;
    r.bodyHash = bodyHash;
    r.contentHash = ContentHash(jobBytes);
    r.size = jobBytes.size();
    r.received = UtcNow();
    r.taken = std::chrono::steady_clock::now();
    // On disk before anything can reach the printer: a restart never runs it
    // twice. A key that cannot be put there is not taken.
    const bool written = journal_.taken(r);
    journalWritten(written);
    if (!written)
        return {Submitted::JournalFailed, {}};
    byKey_[key] = r.id;
    records_[r.id] = r;
    queue_.emplace_back(r.id, std::move(jobBytes));
    while (records_.size() > kKeptRecords && Over(records_.begin()->second.state)) {
        byKey_.erase(records_.begin()->second.key);
        records_.erase(records_.begin());
    }
    lock.unlock();
    if (wake_)
        wake_();
    return {Submitted::New, r};
}

std::optional<JobRecord> JobDesk::waitFor(std::uint64_t id, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    done_.wait_until(lock, deadline, [&] {
        auto it = records_.find(id);
        return closed_ || it == records_.end() || Over(it->second.state);
    });
    auto it = records_.find(id);
    if (it == records_.end())
        return std::nullopt;
    return it->second;
}

std::optional<JobRecord> JobDesk::find(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it == records_.end())
        return std::nullopt;
    return it->second;
}

std::vector<JobRecord> JobDesk::recent(std::size_t count)
{
    std::lock_guard lock(mutex_);
    std::vector<JobRecord> out;
    for (auto it = records_.rbegin(); it != records_.rend() && out.size() < count; ++it)
        out.push_back(it->second);
    return out;
}

std::size_t JobDesk::queuedCount()
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool JobDesk::hasQueued()
{
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

std::optional<JobRecord> JobDesk::findKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    const auto known = byKey_.find(key);
    if (known == byKey_.end())
        return std::nullopt;
    return records_.at(known->second);
}

JobDesk::WithdrawResult JobDesk::withdraw(std::uint64_t id)
{
    std::unique_lock lock(mutex_);
    const auto it = records_.find(id);
    if (it == records_.end())
        return {Withdrawal::Unknown, {}};
    JobRecord& r = it->second;
    switch (r.state) {
    case JobState::Withdrawn:
        return {Withdrawal::Withdrawn, r};
    case JobState::Running:
        return {Withdrawal::Started, r};
    case JobState::Done:
        return {Withdrawal::Done, r};
    case JobState::Queued:
        break;
    }
    // runNext takes a job from the queue and marks it running under the same
    // lock: a queued record is still in the queue, and nothing of it was sent.
    JobRecord withdrawn = r;
    withdrawn.state = JobState::Withdrawn;
    withdrawn.answer = NothingSent(
        "withdrawn before it began (DELETE /jobs/" + std::to_string(id) +
            "); nothing of it was sent; a new sale needs a new key",
        "завдання відкликано до початку (DELETE /jobs/" + std::to_string(id) +
            "); нічого з нього не надіслано; новий продаж потребує нового ключа");
    withdrawn.finished = UtcNow();
    // On disk first: the key answers the withdrawn job after a restart too.
    // Where it cannot be written the job stays queued, as the disk says.
    const bool written = journal_.finished(withdrawn);
    journalWritten(written);
    if (!written)
        return {Withdrawal::JournalFailed, r};
    r = std::move(withdrawn);
    std::erase_if(queue_, [id](const auto& queued) { return queued.first == id; });
    const JobRecord answer = r;
    lock.unlock();
    done_.notify_all();
    return {Withdrawal::Withdrawn, answer};
}

std::string JobDesk::runningKey() const
{
    std::lock_guard lock(mutex_);
    return running_ ? records_.at(*running_).key : std::string();
}

bool JobDesk::runNext(const std::function<std::optional<JobAnswer>(const std::string& jobBytes)>& run)
{
    std::uint64_t id = 0;
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || running_)
            return false;
        id = queue_.front().first;
        bytes = std::move(queue_.front().second);
        queue_.pop_front();
        JobRecord& r = records_.at(id);
        r.state = JobState::Running;
        // On disk before the engine has it: after a crash this is the job
        // the engine's recovery settles. Where it cannot be put there, the
        // job is not begun: its last line on the disk says queued, which a
        // restart answers as never sent, and so it is.
        const bool written = journal_.taken(r);
        journalWritten(written);
        if (!written) {
            finish(r, NothingSent(std::string(kKeyJournalProblem) + "; nothing of this job was sent",
                                  std::string(kKeyJournalProblemUk) + "; нічого з цього завдання не надіслано"));
            done_.notify_all();
            return true;
        }
        running_ = id;
    }
    std::optional<JobAnswer> answer = run(bytes);
    if (answer) {
        std::lock_guard lock(mutex_);
        if (running_ == id) {
            finish(records_.at(id), std::move(*answer));
            running_.reset();
        }
    }
    done_.notify_all();
    return true;
}

void JobDesk::finish(JobRecord& r, JobAnswer answer)
{
    r.answer = std::move(answer);
    r.waitingFor.clear();
    r.finished = UtcNow();
    r.state = JobState::Done;
    // On disk before anyone is told: the answer a repeated key gets after a
    // restart is this one. Where it cannot be written, the key's last line
    // says running, and the restart settles it from the engine's journal.
    journalWritten(journal_.finished(r));
}

void JobDesk::journalWritten(bool ok)
{
    journalProblem_ = ok ? std::string() : std::string(kKeyJournalProblem);
}

std::string JobDesk::journalProblem() const
{
    std::lock_guard lock(mutex_);
    return journalProblem_;
}

bool JobDesk::complete(const JobAnswer& answer)
{
    {
        std::lock_guard lock(mutex_);
        std::optional<std::uint64_t> id;
        if (running_) {
            id = running_;
            running_.reset();
        } else if (interrupted_) {
            id = interrupted_;
            interrupted_.reset();
        }
        if (!id || !records_.count(*id))
            return false;
        finish(records_.at(*id), answer);
    }
    done_.notify_all();
    return true;
}

void JobDesk::waiting(const std::string& what)
{
    std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> id = running_ ? running_ : interrupted_;
    if (id && records_.count(*id))
        records_.at(*id).waitingFor = what;
}

std::optional<JobRecord> JobDesk::interrupted()
{
    std::lock_guard lock(mutex_);
    if (!interrupted_ || !records_.count(*interrupted_))
        return std::nullopt;
    return records_.at(*interrupted_);
}

bool JobDesk::running()
{
    std::lock_guard lock(mutex_);
    return running_.has_value();
}

void JobDesk::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    done_.notify_all();
}

void JobDesk::publish(const PrinterSnapshot& snapshot)
{
    std::lock_guard lock(mutex_);
    snapshot_ = snapshot;
}

PrinterSnapshot JobDesk::snapshot()
{
    std::lock_guard lock(mutex_);
    return snapshot_;
}

} // namespace kvitor::http
