#include "kcutil/KcUTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (m_owns_file && ::unlink(m_filename.GetString()) != 0 && errno != ENOENT)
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
    stream->WriteNat8Array(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void KcUTempFile::ReadContents(KcUReadStream* stream)
{
    if (!stream)
        return;
    DeleteOwnedFile();
    m_filename = KcUString();
    std::vector<uint8_t> bytes;
    stream->ReadNat8Array(bytes);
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
