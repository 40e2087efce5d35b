#include "program_state.h"

#include "job_file_access.h"

#include "engine_seams.h"
#include "engine_state.h"
#include "job_run.h"
#include "paths.h"

#include <system_error>

namespace kvitor {

namespace {
// The engine's one state; see engine_state.h for why there is one.
EngineState g_engine;
} // namespace

EngineState& State() { return g_engine; }

// Bound once to a part of the one state: a constant address, no dynamic initialisation.
ProgramState& Program = g_engine.program;
JobOutcomeObserver& OnJobOutcome = g_engine.onJobOutcome;
JobFileRemover& RemoveJobFile = g_engine.removeJobFile;
std::chrono::milliseconds& WaitingProbeInterval = g_engine.waitingProbeInterval;

bool RemoveJobFileFromDisk(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(PathFromText(path), ec);
    return !ec && !std::filesystem::exists(PathFromText(path), ec);
}


std::string FolderOfPath(const std::string& path) {
#ifdef _WIN32
    const std::size_t last = path.find_last_of("\\/");
#else
    const std::size_t last = path.find_last_of('/');
#endif
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

void BindJobFile(const std::string& path) {
    Program.JobFile = path;
    Program.DataFileFolder = FolderOfPath(path);
}

void DeleteLeftoverJobFile() { engine_internal::RecoverAtStartUp(); }

} // namespace kvitor
