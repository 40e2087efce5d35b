// The headless backend: the controls live in memory only, nothing is drawn.
// Tests drive it: they fire timers (Timer::fire), click (Button::userClick,
// PopupMenu::userChoose), type (Control::userSetText), answer the file
// dialog by queueing answers, and read what the windows show.
#pragma once

#include "controls/controls.h"
#include "controls/platform.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvitor::ui {

class HeadlessBackend : public Backend {
public:
    std::unique_ptr<ControlPeer> createPeer(Control&) override { return nullptr; }
    std::optional<std::string> runFileOpenDialog(const FileOpenDialog& dialog) override;
    void setApplicationTitle(Application&) override {}
    void minimiseApplication(Application&) override { ++minimiseCount; }
    void restoreApplication(Application&) override { ++restoreCount; }
    int runMessageLoop(Application&) override { return 0; }
    void terminate(Application&) override { ++terminateCount; }
    void showError(Application&, const std::string& message) override { errors.push_back(message); }
    bool hasNotificationArea() override { return notificationArea; }
    bool notificationArea = true;
    // The engine on a thread of its own, as in the real program; by default
    // each call runs at once on the test's thread.
    bool engineOnOwnThread() override { return engineThread; }
    bool engineThread = false;
    // Kept until the test runs them (runPosted), as a message loop would.
    void postToGuiThread(std::function<void()> task) override;
    // Runs the tasks posted so far (and those they post); their count.
    int runPosted();

    // Answers for the coming file dialogs, in order: a path for OK, nothing
    // for Cancel. With no answer queued the dialog is cancelled.
    std::deque<std::optional<std::string>> fileDialogAnswers;
    // What each file dialog was started with.
    struct FileDialogRun {
        std::string initialDir, fileName;
    };
    std::vector<FileDialogRun> fileDialogRuns;
    std::vector<std::string> errors;
    int minimiseCount = 0, restoreCount = 0, terminateCount = 0;

private:
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

// Platform services for tests: a folder of the test's own as the
// executable's folder, a clock the test sets, a port list the test sets, the
// real profile file, an in-memory lock table; the secret store is the
// platform's own unless the test gives another.
class HeadlessPlatform : public Platform {
public:
    explicit HeadlessPlatform(std::string folder);
    std::string folder; // with trailing separator
    LocalTime clock{2024, 12, 21, 9, 5, 7};
    std::vector<SerialPort> ports = {{"COM1", ""}, {"COM2", ""}};
    // What checkPort says of a port; absent: no problem.
    std::map<std::string, PortCheck> portChecks;
    // Makes the secret store; by default an in-memory one holding
    // storedPassword (empty: missing, created with the default).
    std::function<std::unique_ptr<SecretStore>(const std::string& folder)> secretStoreFactory;
    std::string storedPassword;
    // Port keys held by "other instances"; lockInstance fails for them.
    std::set<std::string> heldPorts;
    std::vector<std::string> lockRequests; // "1:" or "2:/dev/pts/3"
    // Data file paths served by "other instances"; lockDataFile fails for them.
    std::set<std::string> heldDataFiles;

    std::string executableFolder() override { return folder; }
    LocalTime now() override { return clock; }
    std::unique_ptr<ProfileFile> openProfile(const std::string& path) override;
    std::unique_ptr<SecretStore> openSecretStore(const std::string& folder) override;
    std::unique_ptr<InstanceLock> lockInstance(int portNumber, const std::string& device) override;
    std::unique_ptr<InstanceLock> lockDataFile(const std::string& path) override;
    std::vector<SerialPort> serialPorts() override { return ports; }
    PortCheck checkPort(const std::string& portName) override
    {
        auto it = portChecks.find(portName);
        return it == portChecks.end() ? PortCheck{} : it->second;
    }
    bool isDevicePath(const std::string& portText) override { return !portText.empty() && portText[0] == '/'; }
};

} // namespace kvitor::ui
