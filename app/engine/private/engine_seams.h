// Points where tests put the engine into states a real shop PC reaches only
// by accident. The program itself never changes them.
#pragma once

#include <chrono>
#include <string>

namespace kvitor {

struct JobIdentity;
struct JobOutcome;

// Told of every job's outcome as the journal records it, on the GUI thread:
// the HTTP interface answers its jobs (those with an empty path) with it.
using JobOutcomeObserver = void (*)(const JobIdentity& identity, const JobOutcome& outcome);
extern JobOutcomeObserver& OnJobOutcome;

// Deletes the job file at the bound path; true when it is gone. The default
// uses std::filesystem::remove. A test can make the deletion fail.
using JobFileRemover = bool (*)(const std::string& path);
extern JobFileRemover& RemoveJobFile;
bool RemoveJobFileFromDisk(const std::string& path);

// How often a waiting job asks a silent printer whether it answers again
// (each time the GUI thread waits up to about five seconds); 10 s by default.
extern std::chrono::milliseconds& WaitingProbeInterval;


} // namespace kvitor
