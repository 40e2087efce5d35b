// Identifiers of kvitor.exe's resources (kvitor.rc).
#pragma once

#define IDI_KVITOR 1
