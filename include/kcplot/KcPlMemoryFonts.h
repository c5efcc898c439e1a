#pragma once
#include <cstddef>
#include <cstdint>
#include "kcplot/KcPlExport.h"

// The memory fonts the process holds (the fonts documents embed, once registered), for a
// renderer that draws text in them. The lookups are those of the operating-system font
// services the library registers the fonts with. On Windows the system's font mapper holds
// them and shows no table: nothing is found there.
struct KcPlMemoryFace {
    const void* data;   // the font data, valid while the face is live
    uint32_t size;
    int32_t face_index; // within the data (collections)
    uint64_t serial;    // never the same for two registrations of one process
    int32_t weight;     // OS/2 weight class
    bool italic;
};

// The face of the family face_name that best fits the style, as the system's font mapper picks
// it; false, and face untouched, when the process holds none.
KCPLOT_API bool KcPlFindMemoryFontStyle(const char16_t* face_name, int weight, bool italic,
                                        KcPlMemoryFace* face);
// Whether the face of that serial is still registered.
KCPLOT_API bool KcPlMemoryFontIsLive(uint64_t serial);
