#pragma once
// The font registry's lock, internal to the library. Documents on several threads register
// their fonts through one registry; every entry point that reads or changes it (adding a font,
// clearing, the name queries) holds this lock. Recursive, so that an entry point may call
// another.
#include <mutex>

std::recursive_mutex& KcPlFontRegistryMutex();
