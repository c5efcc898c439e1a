#include "kcutil/KcUError.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "kcutil/KcUComponent.h"
#include "kcutil/KcUString.h"

namespace {

int g_error_count = 0;

// std::mutex is constant-initialised, so logging from static constructors of other units is safe.
std::mutex g_sink_mutex;
KcULogSink g_sink = nullptr;
void* g_sink_context = nullptr;

void Emit(const char* utf8_message)
{
    KcULogSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        sink = g_sink;
        context = g_sink_context;
    }
    // The sink runs unlocked so that it may itself log or swap sinks.
    if (sink) {
        sink(utf8_message, context);
        return;
    }
    std::fputs(utf8_message, stderr);
    std::fputc('\n', stderr);
}

} // namespace

void KcUError::Initialise()
{
    kcutil_detail::KcUCountedService::Start(g_error_count);
}

void KcUError::Terminate()
{
    kcutil_detail::KcUCountedService::Stop(g_error_count);
}

int KcUError::IsInitialised()
{
    return g_error_count > 0;
}

int KcUError::GetInitCount()
{
    return g_error_count;
}

void KcUError::Log(const char* message)
{
    if (message)
        Emit(message);
}

void KcUError::Log(const wchar_t* message)
{
    if (message)
        Emit(KcUWideString(message).ToUTF8().c_str());
}

void KcUError::Log(const char16_t* message)
{
    if (message)
        Emit(KcUWideString(message).ToUTF8().c_str());
}

void KcUError::SetLogSink(KcULogSink sink, void* context, KcULogSink* old_sink,
                          void** old_context)
{
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    if (old_sink)
        *old_sink = g_sink;
    if (old_context)
        *old_context = g_sink_context;
    g_sink = sink;
    g_sink_context = sink ? context : nullptr;
}

void KcUSysError::LogUTF8String(const char* utf8_message)
{
    KcUError::Log(utf8_message);
}

namespace {

std::mutex g_diagnostic_mutex;
std::atomic<KcUDiagnosticSink> g_diagnostic_sink{nullptr};
void* g_diagnostic_context = nullptr;

} // namespace

void KcUDiagnostics::SetSink(KcUDiagnosticSink sink, void* context)
{
    std::lock_guard<std::mutex> lock(g_diagnostic_mutex);
    g_diagnostic_context = context;
    g_diagnostic_sink.store(sink, std::memory_order_release);
}

bool KcUDiagnostics::IsOn()
{
    return g_diagnostic_sink.load(std::memory_order_acquire) != nullptr;
}

void KcUDiagnostics::Report(const char* utf8_message)
{
    if (!IsOn())
        return;
    KcUDiagnosticSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_diagnostic_mutex);
        sink = g_diagnostic_sink.load(std::memory_order_relaxed);
        context = g_diagnostic_context;
    }
    // Unlocked, as the log's sink: it may report again or swap sinks.
    if (sink)
        sink(utf8_message ? utf8_message : "", context);
}
