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

// Misuse the library survives without a word by default: a stream call in the wrong state, a
// gradient stop edit left open that blocks the next one, blocks still live when the last
// KcPlDB::Terminate ends. A host that installs a sink hears of each, one line each ("KcPlStream::
// PathEnd: no path is open"); nothing the library does changes with it, and without a sink
// nothing is reported. The sink may be called on any thread that misuses the library, also
// while other threads call it; it must not call back into the stream that reported.
typedef void (*KcUDiagnosticSink)(const char* utf8_message, void* context);

class KcUDiagnostics {
public:
    // Installs the sink for every later report; null turns reporting off.
    static void SetSink(KcUDiagnosticSink sink, void* context);
    // Whether a sink is installed: the library builds a message only then.
    static bool IsOn();
    // Passes the message to the sink, when one is installed.
    static void Report(const char* utf8_message);
};

class KcUSysError {
public:
    static void LogUTF8String(const char* utf8_message);
};
