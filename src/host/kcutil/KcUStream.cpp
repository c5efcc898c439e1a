#include "kcutil/KcUStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>
#include <sys/types.h>
#if !defined(_WIN32)
#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUTempFile.h"
#include "kcutil/KcUVector.h"

namespace {

using kcutil_detail::BitsDouble;
using kcutil_detail::DoubleBits;
using kcutil_detail::GetLE32;
using kcutil_detail::GetLE64;
using kcutil_detail::PutLE32;
using kcutil_detail::PutLE64;

int g_stream_count = 0;

// Runs of singles are copied whole where the host's order is the stream's.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kHostIsLittleEndian = false;
#else
constexpr bool kHostIsLittleEndian = true;
#endif

inline uint32_t FloatBits(float value)
{
    static_assert(sizeof(uint32_t) == sizeof(float), "floats are IEEE-754 binary32");
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool IsValidVersion(uint32_t version)
{
    return version >= KCU_FORMAT_VERSION_OLDEST && version <= KCU_FORMAT_VERSION_CURRENT;
}

// Errors a record's reader can cause without the bytes after the record being in doubt.
bool IsContainedInRecord(int code)
{
    return code == KCU_STREAM_ERROR_TRUNCATED || code == KCU_STREAM_ERROR_TOO_LARGE ||
           code == KCU_STREAM_ERROR_BAD_RECORD || code == KCU_STREAM_ERROR_TOO_DEEP;
}

// A finished write stream's buffer, kept for the next stream made on the same thread: writing a
// sheet again then appends into room already made instead of growing from nothing, and growth is
// where the copies are (realloc moves the buffer whenever something was allocated after it).
// Buffers outside [kSpareMin, kSpareMax] are freed as before: small ones cost malloc nothing,
// and a huge one is not worth holding on to.
constexpr size_t kSpareMin = 64 * 1024;
constexpr size_t kSpareMax = 64 * 1024 * 1024;
// MinGW's emulated thread-local storage frees a thread's storage before its destructors run, so
// a buffer kept there could not be given back safely at thread exit: Windows keeps none.
#if defined(_WIN32)
constexpr bool kKeepSpare = false;
#else
constexpr bool kKeepSpare = true;
#endif

// Trivially destructible, so that it stays usable while the thread's other objects are destroyed
// (a stream may die in one of their destructors); SpareBufferOwner frees it at thread exit.
struct SpareBuffer {
    uint8_t* data;
    size_t capacity;
    bool closed; // the thread is exiting: nothing more is kept
    void Release()
    {
        std::free(data);
        data = nullptr;
        capacity = 0;
    }
};

thread_local SpareBuffer t_spare;

struct SpareBufferOwner {
    void Register() {}
    ~SpareBufferOwner()
    {
        t_spare.Release();
        t_spare.closed = true;
    }
};

thread_local SpareBufferOwner t_spare_owner;

} // namespace

// ---------------------------------------------------------------- KcUStream

void KcUStream::Initialise()
{
    kcutil_detail::KcUCountedService::Start(g_stream_count);
}

void KcUStream::Terminate()
{
    kcutil_detail::KcUCountedService::Stop(g_stream_count);
    if (g_stream_count == 0)
        t_spare.Release();
}

int KcUStream::IsInitialised()
{
    return g_stream_count > 0;
}

int KcUStream::GetInitCount()
{
    return g_stream_count;
}

KcUStream::~KcUStream()
{
    DestroyContext();
}

void KcUStream::SetContext(KcUStreamContext* context)
{
    if (context == m_context)
        return;
    DestroyContext();
    m_context = context;
}

void KcUStream::DestroyContext()
{
    // Cleared first: a context releasing nodes must not find itself still installed.
    KcUStreamContext* context = m_context;
    m_context = nullptr;
    delete context;
}

// ---------------------------------------------------------------- KcUWriteStream

KcUWriteStream::KcUWriteStream(uint32_t format_version) : KcUStream(format_version)
{
    TakeSpareBuffer();
    WriteHeader();
}

KcUWriteStream::KcUWriteStream(const char* filename, uint32_t format_version)
    : KcUStream(format_version), m_filename(filename), m_is_file(true)
{
    if (!filename || !*filename)
        SetError(KCU_STREAM_ERROR_IO);
    TakeSpareBuffer();
    WriteHeader();
}

void KcUWriteStream::TakeSpareBuffer()
{
    m_buffer = t_spare.data;
    m_capacity = t_spare.capacity;
    t_spare.data = nullptr;
    t_spare.capacity = 0;
}

void KcUWriteStream::GiveBackBuffer()
{
    if (kKeepSpare && m_capacity >= kSpareMin && m_capacity <= kSpareMax &&
        !t_spare.closed) {
        t_spare_owner.Register();
        t_spare.Release();
        t_spare.data = m_buffer;
        t_spare.capacity = m_capacity;
    } else {
        std::free(m_buffer);
    }
    m_buffer = nullptr;
    m_capacity = 0;
    m_size = 0;
}

KcUWriteStream::~KcUWriteStream()
{
    if (m_is_file && !m_closed && !Close()) {
        KcUStringBuffer message("KcUWriteStream: could not write ");
        message.Append(m_filename);
        if (!m_io_error.empty())
            message.Append(": ").Append(m_io_error.c_str());
        KcUError::Log(message.GetString());
    }
    GiveBackBuffer();
}

bool KcUWriteStream::Reserve(size_t count)
{
    if (m_capacity - m_size >= count)
        return true;
    if (count > std::numeric_limits<size_t>::max() - m_size) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return false;
    }
    // Doubling keeps the copies a constant per byte; big blocks are moved by the system's
    // remapping rather than copied.
    const size_t needed = m_size + count;
    size_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
    while (capacity < needed)
        capacity = capacity > std::numeric_limits<size_t>::max() / 2 ? needed : capacity * 2;
    void* grown = std::realloc(m_buffer, capacity);
    if (!grown) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return false;
    }
    m_buffer = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
    return true;
}

void KcUWriteStream::WriteHeader()
{
    if (!IsValidVersion(m_format_version)) {
        SetError(KCU_STREAM_ERROR_BAD_HEADER);
        return;
    }
    WriteBytes(KCU_STREAM_MAGIC, sizeof KCU_STREAM_MAGIC);
    WriteNat32(m_format_version);
}

void KcUWriteStream::WriteBytes(const void* bytes, size_t count)
{
    if (IsError() || count == 0)
        return;
    if (!bytes) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    if (!Reserve(count))
        return;
    std::memcpy(m_buffer + m_size, bytes, count);
    m_size += count;
}

void KcUWriteStream::WriteFloatArray(const double* values, uint32_t count)
{
    if (!values && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    WriteNat32(count);
    for (uint32_t i = 0; i < count; ++i)
        WriteFloat(values[i]);
}

void KcUWriteStream::WriteNat8Array(const uint8_t* bytes, uint32_t count)
{
    if (!bytes && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    WriteBytes(bytes, count);
}

void KcUWriteStream::WriteString(const char* text)
{
    WriteString(KcUString(text));
}

void KcUWriteStream::WriteString(const KcUString& text)
{
    if (text.GetLength() > UINT32_MAX) {
        SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    WriteNat32(static_cast<uint32_t>(text.GetLength()));
    WriteBytes(text.GetString(), text.GetLength());
}

void KcUWriteStream::WriteWideString(const KcUWideString& text)
{
    const size_t length = text.GetLength();
    if (length > UINT32_MAX) {
        SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    WriteNat32(static_cast<uint32_t>(length));
    const char16_t* units = text.GetString();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(units[i]),
                                  static_cast<uint8_t>(units[i] >> 8)};
        WriteBytes(bytes, sizeof bytes);
    }
}

void KcUWriteStream::WriteSingleValues(const float* values, size_t count)
{
    if (!values && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    if (IsError() || count == 0)
        return;
    if (count > std::numeric_limits<size_t>::max() / 4) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    // Point arrays are the bulk of a sheet: grow once and fill in place.
    if (!Reserve(4 * count))
        return;
    uint8_t* out = m_buffer + m_size;
    m_size += 4 * count;
    if (kHostIsLittleEndian) {
        std::memcpy(out, values, 4 * count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        PutLE32(out + 4 * i, FloatBits(values[i]));
}

void KcUWriteStream::PatchNat32(size_t position, uint32_t value)
{
    if (IsError())
        return;
    if (position > m_size || m_size - position < 4) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    PutLE32(m_buffer + position, value);
}

bool KcUWriteStream::Close()
{
    if (m_closed || !m_is_file) {
        m_closed = true;
        return !IsError();
    }
    m_closed = true;
    // A failed stream is never written: a partial file would only be misread later.
    if (IsError())
        return false;
    KcUAtomicFile file(m_filename.GetString());
    const bool ok = (m_size == 0 || file.Write(m_buffer, m_size)) && file.Commit();
    if (!ok) {
        try {
            m_io_error = file.GetErrorText();
        } catch (const std::bad_alloc&) {
            m_io_error.clear();
        }
        SetError(KCU_STREAM_ERROR_IO);
    }
    return ok;
}

// ---------------------------------------------------------------- KcUReadStream

const char* KcUStreamErrorText(int code)
{
    switch (code) {
    case KCU_STREAM_ERROR_TRUNCATED: return "the data ends early";
    case KCU_STREAM_ERROR_BAD_HEADER: return "not a node stream";
    case KCU_STREAM_ERROR_IO: return "the file cannot be read";
    case KCU_STREAM_ERROR_TOO_LARGE: return "a count larger than the data";
    case KCU_STREAM_ERROR_BAD_RECORD: return "a malformed record";
    case KCU_STREAM_ERROR_TOO_DEEP: return "records nested too deeply";
    case KCU_STREAM_ERROR_NO_MEMORY: return "out of memory";
    case KCU_STREAM_ERROR_INCONSISTENT: return "inconsistent data";
    default: return "an unknown error";
    }
}

KcUReadStream::KcUReadStream(const void* data, size_t size) : KcUStream(0)
{
    if (data) {
        m_data = static_cast<const uint8_t*>(data);
        m_size = size;
    }
    m_window_size = m_size;
    m_limit = m_size;
    ReadHeader();
}

namespace {

// The file's size when it is a regular file; false for anything else (or when it cannot be
// told), which is then read whole.
bool RegularFileSize(FILE* file, uint64_t* size)
{
#if defined(_WIN32)
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
#endif
    if (info.st_size < 0)
        return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool SeekFile(FILE* file, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    // The descriptor is what ReadFileAt reads from; the FILE itself is never read.
    return lseek(fileno(file), static_cast<off_t>(offset), SEEK_SET) != -1;
#endif
}

} // namespace

KcUReadStream::KcUReadStream(const char* filename) : KcUStream(0)
{
    if (!filename || !*filename) {
        SetError(KCU_STREAM_ERROR_IO);
        return;
    }
    if (!OpenWindow(filename))
        ReadWholeFile(filename);
    if (IsError())
        return;
    m_limit = m_size;
    ReadHeader();
}

bool KcUReadStream::OpenWindow(const char* filename)
{
    m_file = std::fopen(filename, "rb");
    if (!m_file) {
        SetError(KCU_STREAM_ERROR_IO);
        return true;
    }
    uint64_t size = 0;
    if (!RegularFileSize(m_file, &size) || size > std::numeric_limits<size_t>::max()) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    // The window is this stream's only buffer: the FILE's own would copy every byte twice.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_window = new (std::nothrow) uint8_t[kFileWindowSize];
    if (!m_window) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return true;
    }
    m_data = m_window;
    m_size = static_cast<size_t>(size);
    return true;
}

void KcUReadStream::ReadWholeFile(const char* filename)
{
    FILE* file = std::fopen(filename, "rb");
    if (!file) {
        SetError(KCU_STREAM_ERROR_IO);
        return;
    }
    bool ok = true;
    try {
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            m_owned.insert(m_owned.end(), chunk, chunk + got);
        ok = !std::ferror(file);
    } catch (const std::bad_alloc&) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        ok = false;
    }
    std::fclose(file);
    if (!ok) {
        SetError(KCU_STREAM_ERROR_IO);
        m_owned.clear();
        return;
    }
    m_data = m_owned.data();
    m_size = m_owned.size();
    m_window_size = m_size;
}

KcUReadStream::~KcUReadStream()
{
    if (m_file)
        std::fclose(m_file);
    delete[] m_window;
}

void KcUReadStream::ReadHeader()
{
    if (IsError())
        return;
    uint8_t magic[sizeof KCU_STREAM_MAGIC];
    if (GetRemaining() < KCU_STREAM_HEADER_SIZE || !Take(magic, sizeof magic) ||
        std::memcmp(magic, KCU_STREAM_MAGIC, sizeof KCU_STREAM_MAGIC) != 0) {
        SetError(KCU_STREAM_ERROR_BAD_HEADER);
        return;
    }
    m_format_version = ReadNat32();
    if (!IsValidVersion(m_format_version))
        SetError(KCU_STREAM_ERROR_BAD_HEADER);
}

bool KcUReadStream::Take(void* out, size_t count)
{
    if (IsError() || count > GetRemaining()) {
        if (!IsError() && m_depth > 0 && count <= m_size - m_position)
            m_overrun = true;
        SetError(KCU_STREAM_ERROR_TRUNCATED);
        if (out && count > 0)
            std::memset(out, 0, count);
        return false;
    }
    if (count == 0)
        return true;
    // The position never moves back, so it is at or past the window's start.
    const size_t in_window = m_position - m_window_start;
    if (in_window <= m_window_size && count <= m_window_size - in_window) {
        std::memcpy(out, m_data + in_window, count);
        m_position += count;
        return true;
    }
    if (TakeFromFile(static_cast<uint8_t*>(out), count))
        return true;
    std::memset(out, 0, count);
    return false;
}

bool KcUReadStream::ReadFileAt(uint64_t offset, uint8_t* out, size_t count, uint8_t* extra,
                               size_t extra_count, size_t* extra_got)
{
    *extra_got = 0;
    if (offset != m_file_offset && !SeekFile(m_file, offset)) {
        SetError(KCU_STREAM_ERROR_IO);
        return false;
    }
#if defined(_WIN32)
    size_t done = std::fread(out, 1, count, m_file);
    if (done == count && extra_count > 0)
        done += std::fread(extra, 1, extra_count, m_file);
#else
    // One call fills both (the file is unbuffered, so its descriptor is read directly). The
    // extra bytes are a read-ahead: fewer than asked for is not an error here.
    const int fd = fileno(m_file);
    size_t done = 0;
    while (done < count) {
        struct iovec parts[2];
        int used = 0;
        parts[used].iov_base = out + done;
        parts[used++].iov_len = count - done;
        if (extra_count > 0) {
            parts[used].iov_base = extra;
            parts[used++].iov_len = extra_count;
        }
        const ssize_t got = readv(fd, parts, used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
#endif
    m_file_offset = offset + done;
    // Short of bytes the size promised: the file was cut (or could not be read) meanwhile.
    if (done < count) {
        SetError(KCU_STREAM_ERROR_IO);
        return false;
    }
    *extra_got = done - count;
    return true;
}

bool KcUReadStream::TakeFromFile(uint8_t* out, size_t count)
{
    if (!m_file) { // the window is all the data; Take's bounds check makes this unreachable
        SetError(KCU_STREAM_ERROR_TRUNCATED);
        return false;
    }
    // First what the window still holds, then long runs straight from the file (each byte
    // copied once), short ones through a refilled window.
    const size_t in_window = m_position - m_window_start;
    if (in_window < m_window_size) {
        const size_t part = m_window_size - in_window;
        std::memcpy(out, m_data + in_window, part);
        out += part;
        count -= part;
        m_position += part;
    }
    // The window is refilled by the same read, from where the run ends.
    m_window_start = m_position;
    m_window_size = 0;
    size_t got = 0;
    if (count >= kDirectReadSize) {
        const size_t after = m_position + count;
        const size_t fill = m_size - after < kReadAheadSize ? m_size - after : kReadAheadSize;
        if (!ReadFileAt(m_position, out, count, m_window, fill, &got))
            return false;
        m_position = after;
        m_window_start = after;
        m_window_size = got;
        return true;
    }
    const size_t fill = m_size - m_position < kFileWindowSize ? m_size - m_position
                                                               : kFileWindowSize;
    if (!ReadFileAt(m_position, m_window, fill, nullptr, 0, &got))
        return false;
    m_window_size = fill;
    std::memcpy(out, m_window, count);
    m_position += count;
    return true;
}

void KcUReadStream::ReadFloatArray(double* values, uint32_t count)
{
    if (!values && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    const uint32_t stored = ReadNat32();
    bool ok = !IsError();
    if (ok && stored != count) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        ok = false;
    }
    if (ok && !CanHold(count, 8)) {
        SetError(KCU_STREAM_ERROR_TRUNCATED);
        ok = false;
    }
    for (uint32_t i = 0; i < count; ++i)
        values[i] = ok ? ReadFloat() : 0.0;
}

void KcUReadStream::ReadFloatArray(KcUFloatVector& values)
{
    const uint32_t count = ReadCount(8);
    if (!values.Resize(count)) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        values.Clear();
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        values[i] = ReadFloat();
}

void KcUReadStream::ReadNat8Array(uint8_t* bytes, uint32_t count)
{
    if (!bytes && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    Take(bytes, count);
}

void KcUReadStream::ReadString(KcUString& text)
{
    const uint32_t length = ReadCount(1);
    std::string bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        text = KcUString();
        return;
    }
    if (!Take(&bytes[0], length)) {
        text = KcUString();
        return;
    }
    text = KcUString(bytes.data(), bytes.size());
}

void KcUReadStream::ReadWideString(KcUWideString& text)
{
    const uint32_t length = ReadCount(2);
    std::u16string units;
    try {
        units.resize(length);
    } catch (const std::bad_alloc&) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        text = KcUWideString();
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t bytes[2];
        Take(bytes, sizeof bytes);
        units[i] = static_cast<char16_t>(bytes[0] | bytes[1] << 8);
    }
    if (IsError()) {
        text = KcUWideString();
        return;
    }
    text = KcUWideString(units.data(), units.size());
}

void KcUReadStream::ReadWideString(KcUWideStringBuffer& text)
{
    ReadWideString(static_cast<KcUWideString&>(text));
}

void KcUReadStream::ReadSingleValues(float* values, size_t count)
{
    if (!values && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    if (count > std::numeric_limits<size_t>::max() / 4) {
        SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    // One bounds check and one copy for the whole run; Take zeroes it on failure.
    if (!Take(values, 4 * count) || kHostIsLittleEndian)
        return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(values);
    for (size_t i = 0; i < count; ++i)
        values[i] = BitsFloat(GetLE32(bytes + 4 * i));
}

void KcUReadStream::ReadBytes(void* bytes, size_t count)
{
    if (!bytes && count > 0) {
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    Take(bytes, count);
}

uint32_t KcUReadStream::ReadCount(size_t item_size)
{
    const uint32_t count = ReadNat32();
    if (IsError())
        return 0;
    if (!CanHold(count, item_size)) {
        SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return 0;
    }
    return count;
}

uint32_t KcUReadStream::ReadCountInt32(size_t item_size)
{
    const int32_t count = ReadInt32();
    if (IsError())
        return 0;
    if (count < 0 || !CanHold(static_cast<uint64_t>(count), item_size)) {
        SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return 0;
    }
    return static_cast<uint32_t>(count);
}

bool KcUReadStream::CanHold(uint64_t count, size_t item_size) const
{
    if (item_size == 0)
        item_size = 1;
    return count <= GetRemaining() / item_size;
}

void KcUReadStream::Skip(size_t count)
{
    if (IsError())
        return;
    if (count > GetRemaining()) {
        SetError(KCU_STREAM_ERROR_TRUNCATED);
        return;
    }
    m_position += count;
}

bool KcUReadStream::PushLimit(size_t length, size_t* previous_limit)
{
    if (previous_limit)
        *previous_limit = m_limit;
    if (length > GetRemaining()) {
        SetError(KCU_STREAM_ERROR_TRUNCATED);
        return false;
    }
    try {
        m_records.push_back(Record{m_limit, !IsError()});
    } catch (const std::bad_alloc&) {
        SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return false;
    }
    m_limit = m_position + length;
    ++m_depth;
    m_overrun = false;
    return true;
}

bool KcUReadStream::PopLimit(size_t previous_limit)
{
    if (m_records.empty())
        return false; // unmatched: nothing to restore
    const Record record = m_records.back();
    m_records.pop_back();
    m_position = m_limit;
    m_limit = record.previous_limit;
    --m_depth;
    m_overrun = false;
    const bool damaged = IsError();
    if (damaged && record.clean_on_entry && IsContainedInRecord(m_error))
        ClearErrorState();
    // The saved limit is used either way, so a wrong argument cannot move reading out of bounds.
    if (previous_limit != record.previous_limit)
        SetError(KCU_STREAM_ERROR_BAD_RECORD);
    return damaged;
}
