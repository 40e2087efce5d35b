// Points where tests put the engine into states a real shop PC reaches only
// by accident. The program itself never changes them.
#pragma once

#include <string>

namespace kvitor {

// Deletes the job file at the bound path; true when it is gone. The default
// uses std::filesystem::remove. A test can make the deletion fail.
using JobFileRemover = bool (*)(const std::string& path);
extern JobFileRemover RemoveJobFile;
bool RemoveJobFileFromDisk(const std::string& path);


} // namespace kvitor
