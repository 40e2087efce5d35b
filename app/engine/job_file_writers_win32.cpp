// Windows: a writer's open handle denies the engine's open (the sales program
// opens without sharing write access), so the read fails and the next tick
// tries again; nothing more to look for here.
#include "job_file_access.h"

namespace kvitor {

bool OpenForWritingElsewhere(const std::filesystem::path&) { return false; }

} // namespace kvitor
