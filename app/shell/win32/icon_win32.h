#pragma once

#include "controls/controls.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace kvitor::win32 {

// An icon of size x size pixels showing the picture; owned by this file and
// kept until the program ends. Null when it cannot be made.
HICON IconOfBitmap(const ui::Bitmap& picture, int size);

} // namespace kvitor::win32
