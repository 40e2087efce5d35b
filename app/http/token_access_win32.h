// Windows: whether the access list of an existing "kvitor.token" keeps it
// to its owner, as mode 0600 of the user's own file does on Linux.
#pragma once

#include <windows.h>

#include <string>

namespace kvitor::http {

// Why a file with this security descriptor may not hold the token, for the
// user `user` (the process's own SID); empty when it may. The owner must be
// the user or the Administrators group; the access list must be there (none
// grants everyone everything) and may grant access to no one but the user,
// the owner, SYSTEM and the Administrators (not Everyone, Users,
// Authenticated Users or any other account). Denials and entries only
// inherited by a folder's children take nothing away from it.
std::string TokenAccessProblem(PSECURITY_DESCRIPTOR descriptor, PSID user);

} // namespace kvitor::http
