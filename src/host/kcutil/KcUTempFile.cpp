#include "kcutil/KcUTempFile.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

void LogWithName(const char* what, const char* filename)
{
    KcUStringBuffer message("KcUTempFile: ");
    message.Append(what).Append(" ").Append(filename);
    KcUError::Log(message.GetString());
}

bool ReadWholeFile(const char* filename, std::vector<uint8_t>& bytes)
{
    FILE* file = *filename ? std::fopen(filename, "rb") : nullptr;
    if (!file)
        return false;
    bool ok = true;
    try {
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        ok = !std::ferror(file);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(file);
    return ok;
}

#if defined(_WIN32)
// The file is made under a name chosen here (never one from the data) in the user's temporary
// directory (GetTempPath: %TMP%, %TEMP%, ...), which only that user may read. CREATE_NEW fails
// on a name that exists, so a name taken by another process or an attacker is never reused.
bool CreatePrivateFile(const std::vector<uint8_t>& bytes, std::string& filename)
{
    char dir[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length > MAX_PATH)
        return false;
    static LONG volatile s_counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long serial = static_cast<unsigned long>(InterlockedIncrement(&s_counter));
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%skcplot-%lx-%lx-%lx.tmp", dir,
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), serial);
        const HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        bool ok = true;
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const size_t left = bytes.size() - done;
            const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD written = 0;
            ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0 &&
                 written > 0;
            done += written;
        }
        ok = CloseHandle(file) != 0 && ok;
        if (!ok) {
            DeleteFileA(name);
            return false;
        }
        filename = name;
        return true;
    }
    return false;
}

bool RemoveFile(const char* filename)
{
    return DeleteFileA(filename) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}
#else
bool WriteAll(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Creates a file only this user can read, under a name chosen here (never one from the data).
bool CreatePrivateFile(const std::vector<uint8_t>& bytes, std::string& filename)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    path += "/kcplot-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && WriteAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    filename = name.data();
    return true;
}

bool RemoveFile(const char* filename)
{
    return ::unlink(filename) == 0 || errno == ENOENT;
}
#endif

} // namespace

KcUTempFile::KcUTempFile() : m_owns_file(false), m_ref_count(0) {}

KcUTempFile::KcUTempFile(const char* filename)
    : m_filename(filename), m_owns_file(false), m_ref_count(0)
{
}

KcUTempFile::~KcUTempFile()
{
    DeleteOwnedFile();
}

void* KcUTempFile::operator new(size_t size) noexcept
{
    return KcUMemory::Alloc(size, alignof(KcUTempFile));
}

void KcUTempFile::operator delete(void* block) noexcept
{
    KcUMemory::Dealloc(block, sizeof(KcUTempFile), alignof(KcUTempFile));
}

void KcUTempFile::Unref() const
{
    if (m_ref_count > 0)
        --m_ref_count;
    if (m_ref_count == 0)
        delete this;
}

void KcUTempFile::DeleteOwnedFile()
{
    if (m_owns_file && !RemoveFile(m_filename.GetString()))
        LogWithName("could not remove", m_filename.GetString());
    if (m_owns_file)
        m_filename = KcUString();
    m_owns_file = false;
}

void KcUTempFile::WriteContents(KcUWriteStream* stream) const
{
    if (!stream)
        return;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(m_filename.GetString(), bytes)) {
        LogWithName("could not read", m_filename.GetString());
        bytes.clear();
    } else if (bytes.size() > UINT32_MAX) {
        LogWithName("file too large to persist:", m_filename.GetString());
        bytes.clear();
    }
    stream->WriteNat32(static_cast<uint32_t>(bytes.size()));
    stream->WriteNat8Array(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void KcUTempFile::ReadContents(KcUReadStream* stream)
{
    if (!stream)
        return;
    DeleteOwnedFile();
    m_filename = KcUString();
    // The count is checked against what the stream holds before anything is allocated.
    const uint32_t count = stream->ReadCount(1);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(count);
    } catch (const std::bad_alloc&) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    stream->ReadNat8Array(bytes.data(), count);
    if (stream->IsError())
        return;
    std::string filename;
    if (!CreatePrivateFile(bytes, filename)) {
        KcUError::Log("KcUTempFile: could not create a temporary file");
        return;
    }
    m_filename = KcUString(filename.c_str());
    m_owns_file = true;
}
