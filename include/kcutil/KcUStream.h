#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "kcutil/KcUFormatVersions.h"
#include "kcutil/KcUString.h"

class KcUFloatVector;

// Values are converted to and from their little-endian bytes arithmetically, never by copying a
// host integer, so that the format is the same on every host. Doubles and floats are taken to be
// IEEE-754; only their bit patterns are moved through integers of the same size.
namespace kcutil_detail {

inline void PutLE32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t GetLE32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline void PutLE64(uint8_t* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLE64(const uint8_t* in)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | in[i];
    return value;
}

inline uint64_t DoubleBits(double value)
{
    static_assert(sizeof(uint64_t) == sizeof(double), "doubles are IEEE-754 binary64");
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double BitsDouble(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace kcutil_detail

// Format versions of node streams: kcutil/KcUFormatVersions.h.

// Per-stream state owned by a higher layer (the node layer's class-name and shared-node tables).
class KcUStreamContext {
public:
    virtual ~KcUStreamContext() {}
};

// Error codes a stream can be failed with.
enum KtUStreamError : int {
    KCU_STREAM_OK = 0,
    KCU_STREAM_ERROR_TRUNCATED = 1,    // a read went past the end of the data or of a record
    KCU_STREAM_ERROR_BAD_HEADER = 2,   // no magic, or a version this code cannot read
    KCU_STREAM_ERROR_IO = 3,           // a file could not be opened, read or written
    KCU_STREAM_ERROR_TOO_LARGE = 4,    // a count larger than the bytes that remain
    KCU_STREAM_ERROR_BAD_RECORD = 5,   // a malformed node record
    KCU_STREAM_ERROR_TOO_DEEP = 6,     // records nested beyond the limit
    KCU_STREAM_ERROR_NO_MEMORY = 7,
    KCU_STREAM_ERROR_INCONSISTENT = 16 // data that contradicts itself (image byte counts)
};

// What an error code means, in a few words for a message ("a malformed record"); any other
// value is "an unknown error".
const char* KcUStreamErrorText(int code);

// The stream header: 4-byte magic "KCNS", then the format version as Nat32.
constexpr char KCU_STREAM_MAGIC[4] = {'K', 'C', 'N', 'S'};
constexpr size_t KCU_STREAM_HEADER_SIZE = 8;

class KcUStream {
public:
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetInitCount();

    virtual ~KcUStream();
    int IsError() const { return m_error != KCU_STREAM_OK; }
    int GetErrorCode() const { return m_error; }
    // Puts the stream into its failed state; the first error code is kept.
    void SetError(int code)
    {
        if (m_error == KCU_STREAM_OK)
            m_error = code;
    }
    uint32_t GetFormatVersion() const { return m_format_version; }

    // The context belongs to the stream from here on and dies with it.
    void SetContext(KcUStreamContext* context);
    KcUStreamContext* GetContext() const { return m_context; }

protected:
    explicit KcUStream(uint32_t format_version) : m_format_version(format_version) {}
    void ClearErrorState() { m_error = KCU_STREAM_OK; }
    void DestroyContext();
    int m_error = KCU_STREAM_OK;
    uint32_t m_format_version;

private:
    KcUStream(const KcUStream&) = delete;
    KcUStream& operator=(const KcUStream&) = delete;
    KcUStreamContext* m_context = nullptr;
};

// Writes a little-endian binary stream into memory, or into a file at Close (or destruction).
class KcUWriteStream : public KcUStream {
public:
    // A memory stream. A version outside [OLDEST, CURRENT] puts it into its error state
    // (KCU_STREAM_ERROR_BAD_HEADER) and nothing, not even the header, is written. Once in error a
    // write stream ignores every write; a null source with a non-zero count is BAD_RECORD.
    explicit KcUWriteStream(uint32_t format_version = KCU_FORMAT_VERSION_CURRENT);
    // A file stream; the file is written at Close, through a temporary file renamed into place
    // (KcUAtomicFile), so that a failed write leaves the old file as it was.
    explicit KcUWriteStream(const char* filename,
                            uint32_t format_version = KCU_FORMAT_VERSION_CURRENT);
    ~KcUWriteStream() override;

    void WriteBoolean(bool value) { WriteNat8(value ? 1 : 0); }
    void WriteNat8(uint8_t value)
    {
        if (HasRoom(1)) {
            m_buffer[m_size++] = value;
            return;
        }
        WriteBytes(&value, 1);
    }
    void WriteInt32(int32_t value) { WriteNat32(static_cast<uint32_t>(value)); }
    void WriteNat32(uint32_t value)
    {
        uint8_t bytes[4];
        kcutil_detail::PutLE32(bytes, value);
        WriteSmall(bytes, sizeof bytes);
    }
    void WriteEnum(int value) { WriteInt32(value); }
    void WriteFloat(double value)
    {
        uint8_t bytes[8];
        kcutil_detail::PutLE64(bytes, kcutil_detail::DoubleBits(value));
        WriteSmall(bytes, sizeof bytes);
    }
    // Nat32 count, then the values.
    void WriteFloatArray(const double* values, uint32_t count);
    // The bytes alone: a layout that needs their count writes it itself.
    void WriteNat8Array(const uint8_t* bytes, uint32_t count);
    // Nat32 byte length, then the bytes (no terminator).
    void WriteString(const char* text);
    void WriteString(const KcUString& text);
    // Nat32 length in code units, then UTF-16LE.
    void WriteWideString(const KcUWideString& text);
    // Raw single-precision values, no count (the caller writes one).
    void WriteSingleValues(const float* values, size_t count);
    void WriteBytes(const void* bytes, size_t count);

    // For length-delimited records: the current size, and a Nat32 written back at a position
    // (a position without four bytes after it is BAD_RECORD).
    size_t Tell() const { return m_size; }
    void PatchNat32(size_t position, uint32_t value);

    // The whole stream, header included.
    const uint8_t* GetData() const { return m_buffer; }
    size_t GetSize() const { return m_size; }
    // Writes a file stream out; returns false (and sets the error state) on failure. A stream
    // already in error is not written and returns false; a memory stream returns !IsError().
    bool Close();
    // Why a file stream could not be written ("No space left on device"); empty otherwise.
    const char* GetIOErrorText() const { return m_io_error.c_str(); }

private:
    void WriteHeader();
    // Makes room for count more bytes; false (NO_MEMORY) when memory refuses it.
    bool Reserve(size_t count);
    void TakeSpareBuffer();
    void GiveBackBuffer();
    // The single values of records go straight into the buffer while it has room (and the
    // stream is clean); WriteBytes does the rest.
    bool HasRoom(size_t count) const
    {
        return m_error == KCU_STREAM_OK && m_capacity - m_size >= count;
    }
    void WriteSmall(const uint8_t* bytes, size_t count)
    {
        if (HasRoom(count)) {
            std::memcpy(m_buffer + m_size, bytes, count);
            m_size += count;
            return;
        }
        WriteBytes(bytes, count);
    }
    KcUString m_filename;
    std::string m_io_error;
    bool m_is_file = false;
    bool m_closed = false;
    // A raw buffer grown geometrically with realloc: no byte is written twice (a vector's resize
    // would zero-fill what is about to be overwritten). A finished stream's buffer is kept for
    // the next stream made on its thread (see KcUStream.cpp), so that writing the same sheet
    // again finds its room made.
    uint8_t* m_buffer = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Reads a stream written by KcUWriteStream. Every read is checked: past the end of the data, or
// of the innermost record, the stream enters its error state and reads yield zeros.
//
// A regular file is read through a fixed window of kFileWindowSize bytes (runs of kDirectReadSize
// bytes or more go straight from the file into their destination, and the same system call
// refills the window from where the run ends), so reading takes that much memory whatever the
// file's size. The file's size when it is opened is the end of the data:
// counts are checked against it, and a file that has become shorter since fails the read that
// finds it out with KCU_STREAM_ERROR_IO, which no record clears. Anything else (a pipe, a
// terminal) has no size to check against and is read whole into memory first, one byte of
// memory per byte read.
class KcUReadStream : public KcUStream {
public:
    // Reads from memory the caller keeps alive for the stream's life.
    KcUReadStream(const void* data, size_t size);
    // Reads a file (see above).
    explicit KcUReadStream(const char* filename);

    // A run of kDirectReadSize bytes or more that the window cannot supply is read straight
    // into its destination.
    static constexpr size_t kFileWindowSize = 8 * 1024;
    static constexpr size_t kDirectReadSize = 2 * 1024;
    // What the read of a direct run brings into the window after it: enough for the record
    // headers that usually follow, little of a next run that would be copied twice.
    static constexpr size_t kReadAheadSize = 1024;
    ~KcUReadStream() override;

    uint32_t GetCurrentReadVersion() const { return m_format_version; }

    bool ReadBoolean() { return ReadNat8() != 0; }
    uint8_t ReadNat8()
    {
        if (const uint8_t* at = TakeInWindow(1))
            return *at;
        uint8_t value;
        Take(&value, 1);
        return value;
    }
    int32_t ReadInt32() { return static_cast<int32_t>(ReadNat32()); }
    uint32_t ReadNat32()
    {
        if (const uint8_t* at = TakeInWindow(4))
            return kcutil_detail::GetLE32(at);
        uint8_t bytes[4];
        Take(bytes, sizeof bytes);
        return kcutil_detail::GetLE32(bytes);
    }
    int ReadEnum() { return ReadInt32(); }
    double ReadFloat()
    {
        if (const uint8_t* at = TakeInWindow(8))
            return kcutil_detail::BitsDouble(kcutil_detail::GetLE64(at));
        uint8_t bytes[8];
        Take(bytes, sizeof bytes);
        return kcutil_detail::BitsDouble(kcutil_detail::GetLE64(bytes));
    }
    // Reads an array of exactly count values; another stored count is an error (zeros out).
    // A null destination with a non-zero count is BAD_RECORD for every read of this kind.
    void ReadFloatArray(double* values, uint32_t count);
    // Reads an array of any length into the vector (replacing its contents).
    void ReadFloatArray(KcUFloatVector& values);
    // Exactly count bytes, no stored count (the caller read it, checked with ReadCount).
    void ReadNat8Array(uint8_t* bytes, uint32_t count);
    void ReadString(KcUString& text);
    void ReadWideString(KcUWideString& text);
    void ReadWideString(KcUWideStringBuffer& text);
    void ReadSingleValues(float* values, size_t count);
    void ReadBytes(void* bytes, size_t count);

    // A count of items that each take at least item_size bytes: a count the remaining bytes
    // cannot hold puts the stream into its error state and yields 0, so a damaged count never
    // makes a reader allocate more than the stream holds.
    uint32_t ReadCount(size_t item_size);
    uint32_t ReadCountInt32(size_t item_size);
    // True when count items of item_size bytes fit in what remains.
    bool CanHold(uint64_t count, size_t item_size) const;

    // Bytes left before the end of the data or of the innermost record.
    size_t GetRemaining() const { return m_limit - m_position; }
    size_t GetPosition() const { return m_position; }
    size_t GetSize() const { return m_size; }
    void Skip(size_t count);

    // Record limits for the node layer. PushLimit narrows reading to the next length bytes and
    // returns the previous limit; it fails the stream when length exceeds what remains.
    bool PushLimit(size_t length, size_t* previous_limit);
    // Moves to the end of the record and restores the outer limit. Returns true when the record
    // did not read cleanly. If the stream was clean at PushLimit and the record's reader failed
    // it with TRUNCATED, TOO_LARGE, BAD_RECORD or TOO_DEEP, the error is cleared (the outer data
    // is intact); any other error stays. An unmatched call does nothing and returns false; a
    // previous_limit other than the one PushLimit gave is BAD_RECORD (the saved one is used).
    bool PopLimit(size_t previous_limit);
    int GetDepth() const { return m_depth; }

private:
    void ReadHeader();
    // The next count bytes when the stream is clean, they lie inside the innermost record and
    // the window holds them (the position moves past them); null otherwise, for Take to decide.
    const uint8_t* TakeInWindow(size_t count)
    {
        if (m_error != KCU_STREAM_OK || count > m_limit - m_position)
            return nullptr;
        const size_t in_window = m_position - m_window_start;
        if (in_window > m_window_size || count > m_window_size - in_window)
            return nullptr;
        m_position += count;
        return m_data + in_window;
    }
    bool Take(void* out, size_t count);
    // Take's path for bytes outside the window: from the file, refilling the window.
    bool TakeFromFile(uint8_t* out, size_t count);
    // Reads count bytes at offset into out, then up to extra_count more into extra (how many:
    // *extra_got); false (IO) when out cannot be filled.
    bool ReadFileAt(uint64_t offset, uint8_t* out, size_t count, uint8_t* extra,
                    size_t extra_count, size_t* extra_got);
    bool OpenWindow(const char* filename);
    void ReadWholeFile(const char* filename);
    struct Record {
        size_t previous_limit;
        bool clean_on_entry; // errors inside the record may only be cleared if it was clean
    };
    std::vector<Record> m_records;
    std::vector<uint8_t> m_owned;
    // The bytes at hand: m_window_size bytes that start at m_window_start. For memory (and
    // files read whole) the window is all the data.
    const uint8_t* m_data = nullptr;
    size_t m_window_start = 0;
    size_t m_window_size = 0;
    FILE* m_file = nullptr;          // a file read through the window
    uint8_t* m_window = nullptr;     // the window's buffer when m_file is open
    uint64_t m_file_offset = 0;      // where m_file's next read starts
    size_t m_size = 0;
    size_t m_position = 0;
    size_t m_limit = 0;
    int m_depth = 0;
    bool m_overrun = false; // the innermost record was read past its end
};
