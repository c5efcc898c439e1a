#include "kcplot/KcPlMemoryFonts.h"
#include "KcPlatformFonts.h"

#if defined(_WIN32)
// The system's own font mapper holds Windows memory fonts, and shows no table of them.
bool KcPlFindMemoryFontStyle(const char16_t*, int, bool, KcPlMemoryFace*)
{
    return false;
}

bool KcPlMemoryFontIsLive(uint64_t)
{
    return false;
}
#else
bool KcPlFindMemoryFontStyle(const char16_t* face_name, int weight, bool italic,
                             KcPlMemoryFace* face)
{
    KcPlatformMemoryFace found = {};
    if (!KcPlatformFindMemoryFontStyle(face_name, weight, italic, &found))
        return false;
    if (face)
        *face = {found.data, found.size, found.face_index, found.serial, found.weight,
                 found.italic};
    return true;
}

bool KcPlMemoryFontIsLive(uint64_t serial)
{
    return KcPlatformMemoryFontIsLive(serial);
}
#endif
