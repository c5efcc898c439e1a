#pragma once
#include <cstddef>
#include <string>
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

// A file that is replaced whole or not at all. The bytes go to a new file in the target's
// directory (the permissions of the file it replaces, or those the umask gives a new file),
// which Commit flushes to the disk and renames over the target. Until then the old file is
// untouched; a failure, or destruction without Commit, removes the temporary file. A target
// that is not a regular file, such as /dev/null or a terminal, is written in place; a directory
// is refused. The first failure is kept, with the system's words for its cause.
class KcUAtomicFile {
public:
    explicit KcUAtomicFile(const char* path);
    ~KcUAtomicFile();

    // Appends bytes; false (and nothing more is written) once anything has failed.
    bool Write(const void* bytes, size_t count);
    // Flushes, closes and renames into place; false on any failure, the old file then intact.
    bool Commit();
    // Drops what was written; the target stays as it was.
    void Discard();

    bool IsError() const { return !m_error.empty(); }
    // The cause of the first failure ("No space left on device"); empty when none.
    const char* GetErrorText() const { return m_error.c_str(); }
    const char* GetPath() const { return m_path.c_str(); }

private:
    KcUAtomicFile(const KcUAtomicFile&) = delete;
    KcUAtomicFile& operator=(const KcUAtomicFile&) = delete;
    void Open();
    void Fail(const char* text);
    void FailWithSystemError();
    std::string m_path;      // the target
    std::string m_temporary; // empty when writing in place
    std::string m_error;
#if defined(_WIN32)
    void* m_handle = nullptr; // a HANDLE
#else
    int m_fd = -1;
    bool m_in_place = false;
#endif
    bool m_done = false;
};

// Writes count bytes as the whole of the file at path through a KcUAtomicFile. On failure
// *error (when given) holds the cause.
bool KcUWriteFileAtomically(const char* path, const void* bytes, size_t count,
                            std::string* error);
