#include "KcPlatformHost.h"

HANDLE KcPlatformAddMemoryFont(PVOID font, DWORD size, DWORD* font_count)
{
    return AddFontMemResourceEx(font, size, nullptr, font_count);
}

BOOL KcPlatformRemoveMemoryFont(HANDLE resource) { return RemoveFontMemResourceEx(resource); }
