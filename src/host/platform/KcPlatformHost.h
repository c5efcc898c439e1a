#pragma once
// The process's memory fonts for hosts and tests of the shared library. Its Linux form keeps the
// services under their Win32 names inside (a host may have functions of those names of its
// own), so a host reaches them through these.
#include "KcPlatformFonts.h"

// AddFontMemResourceEx without its reserved argument.
HANDLE KcPlatformAddMemoryFont(PVOID font, DWORD size, DWORD* font_count);
// RemoveFontMemResourceEx.
BOOL KcPlatformRemoveMemoryFont(HANDLE resource);
