#pragma once
// Helpers shared by the kcutil suites.
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "kcutil/KcUError.h"

namespace kcutil_test {

// A path in the suite's scratch directory, unique to this process.
inline std::string ScratchPath(const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    std::string path = dir && *dir ? dir : "/tmp";
    return path + "/kcutil-" + std::to_string(::getpid()) + "-" + name;
}

inline bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Collects every log message while alive, then puts the previous sink back.
class LogCapture {
public:
    LogCapture() { KcUError::SetLogSink(&Sink, this, &m_old_sink, &m_old_context); }
    ~LogCapture() { KcUError::SetLogSink(m_old_sink, m_old_context); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> messages;

private:
    static void Sink(const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->messages.push_back(message);
    }
    KcULogSink m_old_sink = nullptr;
    void* m_old_context = nullptr;
};

} // namespace kcutil_test
