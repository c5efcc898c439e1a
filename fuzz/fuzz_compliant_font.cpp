// The compliance test of KcPlMemoryFile on arbitrary Embedded OpenType bytes: asked twice
// (the second answer may come from the cache), and on a copy, it must give one answer.
#include "KcFuzzSupport.h"
#include "kcplot/KcPlMemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    KcFuzzMemoryBound bound(size);
    KcPlMemoryFile file;
    if (file.Set(size ? data : nullptr, static_cast<unsigned int>(size)) != KcPlMemoryFile::kOk)
        return 0;
    const bool first = file.IsCompliantFont();
    if (file.IsCompliantFont() != first)
        KcFuzzFail("the compliance answer changed on a second call");
    KcPlMemoryFile copy(file);
    if (copy.IsCompliantFont() != first)
        KcFuzzFail("a copy of the font answers the compliance test otherwise");
    return 0;
}
