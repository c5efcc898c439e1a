#pragma once
#include <cstddef>
#include "kcutil/KcUString.h"

class KcUWriteStream;
class KcUReadStream;

// A file held by count. Its persisted form carries the file's bytes; reading writes them to a new
// private temporary file. At the last release it deletes only a file it created itself: a file it
// was given by name belongs to the caller.
class KcUTempFile {
public:
    KcUTempFile();
    explicit KcUTempFile(const char* filename);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // The count starts at 0; Unref that leaves it at 0 destroys the object.
    void Ref() const { ++m_ref_count; }
    void Unref() const;
    int GetRefCount() const { return m_ref_count; }

    const char* GetFilename() const { return m_filename.GetString(); }
    bool OwnsFile() const { return m_owns_file; }

    // Writes the file's bytes (a missing file is written as no bytes and logged).
    void WriteContents(KcUWriteStream* stream) const;
    // Reads bytes into a fresh private temporary file ($TMPDIR or /tmp, "kcplot-XXXXXX", mode
    // 0600; on Windows a new file "kcplot-<process>-<tick>-<serial>.tmp" with the temporary
    // attribute in the directory GetTempPath names), first removing a file this object created
    // before; on a stream error no file is kept and the filename is empty.
    void ReadContents(KcUReadStream* stream);

private:
    ~KcUTempFile();
    KcUTempFile(const KcUTempFile&) = delete;
    KcUTempFile& operator=(const KcUTempFile&) = delete;
    void DeleteOwnedFile();
    KcUString m_filename;
    bool m_owns_file;
    mutable int m_ref_count;
};
