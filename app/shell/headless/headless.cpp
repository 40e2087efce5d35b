/*
 * Stands in for a desktop and its platform services with queues, strings and sets in memory.
 * Posted tasks and dialog answers are used in the order they were queued, while file dialogs and
 * port lock requests are recorded for tests to read. Profiles are the exception and go through
 * IniProfileFile.
 */
#include "headless/headless.h"

#include "common/ini_profile.h"

namespace kvitor::ui {

std::optional<std::string> HeadlessBackend::runFileOpenDialog(const FileOpenDialog& dialog)
{
    // Recorded before an answer is looked up, so cancelled dialogs are listed too.
    fileDialogRuns.push_back({dialog.initialDir, dialog.fileName});
    if (fileDialogAnswers.empty())
        return std::nullopt;
    auto answer = fileDialogAnswers.front();
    fileDialogAnswers.pop_front();
    return answer;
}

void HeadlessBackend::postToGuiThread(std::function<void()> task)
{
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(task));
}

int HeadlessBackend::runPosted()
{
    int count = 0;
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers the queue only and is released before the task runs, because a task
            // may post again and the mutex is not recursive. Two queued tasks, the first posting
            // one more, give a count of 3.
            std::lock_guard lock(postedMutex_);
            if (posted_.empty())
                return count;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        ++count;
    }
}

namespace {

// Refers to the platform's storedPassword, so a password set through one store is seen by the
// next; the platform must outlive its stores.
class MemorySecretStore : public SecretStore {
public:
    explicit MemorySecretStore(std::string& stored) : stored_(stored) {}
    std::string operatorPassword(const std::string& fallback) override
    {
        if (stored_.empty())
            stored_ = fallback;
        return stored_;
    }
    bool setOperatorPassword(const std::string& password) override
    {
        stored_ = password;
        return true;
    }
    std::string problem() const override { return ""; }

private:
    std::string& stored_;
};

} // namespace

HeadlessPlatform::HeadlessPlatform(std::string f) : folder(std::move(f)) {}

std::unique_ptr<ProfileFile> HeadlessPlatform::openProfile(const std::string& path)
{
    return std::make_unique<IniProfileFile>(path);
}

std::unique_ptr<SecretStore> HeadlessPlatform::openSecretStore(const std::string& f)
{
    if (secretStoreFactory)
        return secretStoreFactory(f);
    return std::make_unique<MemorySecretStore>(storedPassword);
}

std::unique_ptr<InstanceLock> HeadlessPlatform::lockInstance(int portNumber, const std::string& device)
{
    const std::string key = std::to_string(portNumber) + ":" + device;
    // Noted before the check, so refused requests appear as well.
    lockRequests.push_back(key);
    if (heldPorts.count(key))
        return nullptr;
    return std::make_unique<InstanceLock>();
}

std::unique_ptr<InstanceLock> HeadlessPlatform::lockDataFile(const std::string& path)
{
    if (heldDataFiles.count(path))
        return nullptr;
    return std::make_unique<InstanceLock>();
}

} // namespace kvitor::ui
