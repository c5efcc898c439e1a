#include "kcutil/KcUTempFile.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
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

// ---------------------------------------------------------------- KcUAtomicFile

namespace {

// The directory part of a path ("." without one) and the name after it.
void SplitPath(const std::string& path, std::string* dir, std::string* name)
{
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// A name for the temporary file beside the target, hidden, and unlikely to be taken; the
// caller creates it exclusively and tries again when it is.
std::string TemporaryNameFor(const std::string& dir, const std::string& name, unsigned attempt)
{
    static std::atomic<unsigned long> s_serial(0);
    unsigned long clock = 0;
#if defined(_WIN32)
    const unsigned long process = static_cast<unsigned long>(GetCurrentProcessId());
    clock = static_cast<unsigned long>(GetTickCount());
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0)
        clock = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec);
#endif
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, ".tmp-%lx-%lx-%x", process,
                  (s_serial.fetch_add(1) + 1) ^ (clock << 8), attempt);
    // Room for the suffix within a name of at most 255 bytes.
    return dir + "/." + name.substr(0, 160) + suffix;
}

#if !defined(_WIN32)
std::string SystemErrorText(int number)
{
    char buffer[256] = {0};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(number, buffer, sizeof buffer);
#else
    if (::strerror_r(number, buffer, sizeof buffer) != 0)
        std::snprintf(buffer, sizeof buffer, "error %d", number);
    return buffer;
#endif
}
#else
std::string SystemErrorText(DWORD number)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, number, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    if (result.empty())
        result = "system error " + std::to_string(number);
    return result;
}
#endif

} // namespace

KcUAtomicFile::KcUAtomicFile(const char* path) : m_path(path ? path : "")
{
    try {
        Open();
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
}

KcUAtomicFile::~KcUAtomicFile()
{
    if (!m_done)
        Discard();
}

void KcUAtomicFile::Fail(const char* text)
{
    if (m_error.empty()) {
        try {
            m_error = text && *text ? text : "an unknown error";
        } catch (const std::bad_alloc&) {
            m_error.clear();
        }
        if (m_error.empty())
            m_error.assign(1, '?'); // still an error, without words for it
    }
}

#if !defined(_WIN32)

void KcUAtomicFile::FailWithSystemError()
{
    const int number = errno;
    try {
        Fail(SystemErrorText(number).c_str());
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
}

void KcUAtomicFile::Open()
{
    if (m_path.empty()) {
        Fail("no file name given");
        return;
    }
    // A link is followed, so that the file it names is replaced and the link stays.
    std::string target = m_path;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    bool replacing = false;
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            FailWithSystemError();
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe takes the bytes as they come; there is nothing to replace.
            m_in_place = true;
            m_fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (m_fd < 0)
                FailWithSystemError();
            return;
        }
        replacing = true;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        FailWithSystemError();
        return;
    }
    std::string dir, name;
    SplitPath(target, &dir, &name);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryNameFor(dir, name, attempt);
        // 0666: the umask decides, as it would for the file itself.
        m_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temporary = temporary;
            break;
        }
        if (errno != EEXIST) {
            FailWithSystemError();
            return;
        }
    }
    if (m_fd < 0) {
        Fail("no unused temporary name in the target's directory");
        return;
    }
    // The mode of the file replaced; bits the user may not set (set-group-ID) are dropped.
    if (replacing && ::fchmod(m_fd, mode) != 0)
        ::fchmod(m_fd, mode & 0777);
    m_path = target;
}

bool KcUAtomicFile::Write(const void* bytes, size_t count)
{
    if (m_done || IsError() || m_fd < 0)
        return false;
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(m_fd, at, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            FailWithSystemError();
            Discard();
            return false;
        }
        if (written == 0) {
            errno = EIO;
            FailWithSystemError();
            Discard();
            return false;
        }
        at += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool KcUAtomicFile::Commit()
{
    if (m_done)
        return !IsError();
    if (IsError() || m_fd < 0) {
        Discard();
        return false;
    }
    // Devices and pipes may not support fsync; what they took is all there is to check.
    if (::fsync(m_fd) != 0 && !(m_in_place && (errno == EINVAL || errno == EROFS ||
                                              errno == ENOTSUP))) {
        FailWithSystemError();
        Discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        FailWithSystemError();
        Discard();
        return false;
    }
    if (!m_in_place) {
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            FailWithSystemError();
            Discard();
            return false;
        }
        m_temporary.clear();
        // The rename itself reaches the disk with the directory.
        std::string dir, name;
        SplitPath(m_path, &dir, &name);
        const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            ::fsync(dir_fd);
            ::close(dir_fd);
        }
    }
    m_done = true;
    return true;
}

void KcUAtomicFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_done = true;
}

#else // _WIN32

void KcUAtomicFile::FailWithSystemError()
{
    const DWORD number = GetLastError();
    try {
        Fail(SystemErrorText(number).c_str());
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
}

void KcUAtomicFile::Open()
{
    if (m_path.empty()) {
        Fail("no file name given");
        return;
    }
    const DWORD attributes = GetFileAttributesA(m_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED); // what opening a directory for writing gives
        FailWithSystemError();
        return;
    }
    std::string dir, name;
    SplitPath(m_path, &dir, &name);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryNameFor(dir, name, attempt);
        const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            m_handle = file;
            m_temporary = temporary;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            FailWithSystemError();
            return;
        }
    }
    Fail("no unused temporary name in the target's directory");
}

bool KcUAtomicFile::Write(const void* bytes, size_t count)
{
    if (m_done || IsError() || !m_handle)
        return false;
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(m_handle), at, chunk, &written, nullptr) ||
            written == 0) {
            FailWithSystemError();
            Discard();
            return false;
        }
        at += written;
        count -= written;
    }
    return true;
}

bool KcUAtomicFile::Commit()
{
    if (m_done)
        return !IsError();
    if (IsError() || !m_handle) {
        Discard();
        return false;
    }
    const HANDLE file = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    const bool flushed = FlushFileBuffers(file) != 0;
    if (!flushed)
        FailWithSystemError();
    if (!CloseHandle(file) && flushed)
        FailWithSystemError();
    if (IsError() || !MoveFileExA(m_temporary.c_str(), m_path.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        FailWithSystemError();
        Discard();
        return false;
    }
    m_temporary.clear();
    m_done = true;
    return true;
}

void KcUAtomicFile::Discard()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    if (!m_temporary.empty())
        DeleteFileA(m_temporary.c_str());
    m_temporary.clear();
    m_done = true;
}

#endif

bool KcUWriteFileAtomically(const char* path, const void* bytes, size_t count, std::string* error)
{
    KcUAtomicFile file(path);
    const bool ok = (count == 0 || file.Write(bytes, count)) && file.Commit();
    if (!ok && error) {
        try {
            *error = file.GetErrorText();
        } catch (const std::bad_alloc&) {
        }
    }
    return ok;
}
