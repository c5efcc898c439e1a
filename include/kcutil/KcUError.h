#pragma once
#include <cstddef>

// The host log. Messages go to standard error unless a sink is installed (tests capture them).
typedef void (*KcULogSink)(const char* utf8_message, void* context);

class KcUError {
public:
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetInitCount();

    static void Log(const char* message);
    static void Log(const wchar_t* message);
    static void Log(const char16_t* message);

    // Installs a sink for every later message; a null sink restores standard error.
    // Returns the previous sink through the two out-parameters when they are non-null.
    static void SetLogSink(KcULogSink sink, void* context, KcULogSink* old_sink = nullptr,
                           void** old_context = nullptr);
};

class KcUSysError {
public:
    static void LogUTF8String(const char* utf8_message);
};
