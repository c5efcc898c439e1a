#include "kcplot/KcPlEmbeddedFontImp.h"
#include "KcPlRegistry.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "KcPlFontRegistryLock.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlMemoryFile.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"

namespace {
// What a call into the font-embedding library gives when it failed without an integer of its
// own, or could not be made at all.
constexpr LONG kCallFailed = -1;

// A face name holds 31 characters and its terminator.
constexpr size_t kMaxFaceNameLength = 31;
// How much of a canonical name the log shows.
constexpr size_t kLoggedNameSize = 256;

// In bytes, so a key takes 32 hexadecimal digits.
constexpr size_t kKeySize = 16;
// Two runs of the key; the bytes after these are stored plain.
constexpr size_t kObfuscatedPrefix = 32;

// Family names of the embedding route: a process-wide counter, advanced before each use.
LONG volatile s_temporary_name_counter = 0;
// Numbers the memory fonts of the process, so that no two carry one name.
unsigned long s_memory_font_counter = 0;

// These signatures are applied by cast to addresses found at run time, so the compiler cannot
// check them against the DLL; a wrong parameter or calling convention shows only when the call is
// made.
typedef LONG(WINAPI* GetEmbeddedFontInfoProc)(ULONG, ULONG*, ULONG, ULONG*, READEMBEDPROC,
                                              LPVOID, TTLOADINFO*);
typedef LONG(WINAPI* LoadEmbeddedFontProc)(HANDLE*, ULONG, ULONG*, ULONG, ULONG*, READEMBEDPROC,
                                           LPVOID, LPWSTR, LPSTR, TTLOADINFO*);
typedef LONG(WINAPI* DeleteEmbeddedFontProc)(HANDLE, ULONG, ULONG*);

// The library's own restriction values for the document's privilege.
ULONG MapPrivilege(unsigned char privilege)
{
    switch (privilege) {
    case 1:
        return LICENSE_PREVIEWPRINT;
    case 2:
        return LICENSE_EDITABLE;
    case 3:
        return LICENSE_INSTALLABLE;
    case 4:
        return LICENSE_NOEMBEDDING;
    default:
        return LICENSE_DEFAULT;
    }
}

// Calls into the embedding library: an integer thrown is the result, anything else thrown
// is a plain failure.
template <class Call>
LONG Guarded(Call call)
{
    // No C++ exception gets past this point, so callers have a single LONG to test and need no
    // handlers of their own.
    try {
        return call();
    } catch (int code) {
        return code;
    } catch (...) {
        return kCallFailed;
    }
}

// Gives 0 to 15, or -1 for any other character: 'b' and 'B' are both 11. KeyFromDigits does not
// look for the -1, so its callers must have filtered the digits first.
int HexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The XPS key from 32 hexadecimal digits, two a byte, the first byte going to the last
// position.
void KeyFromDigits(const char16_t* digits, uint8_t key[kKeySize])
{
    // At i = 0 digits 0 and 1 fill key[15], at i = 15 digits 30 and 31 fill key[0]. The pair "4F"
    // becomes 4 << 4 | 15, which is 0x4F.
    for (size_t i = 0; i < kKeySize; ++i)
        key[kKeySize - 1 - i] =
            static_cast<uint8_t>(HexDigitValue(digits[2 * i]) << 4 | HexDigitValue(digits[2 * i + 1]));
}

// The XPS key of an identifier.
//
// A part name (it holds '/' or '\\', as a package reader passes it, e.g.
// "/Documents/1/Resources/Fonts/{GUID}.odttf"): the key is the GUID that is the file name of
// its last segment, with or without braces and extension; hexadecimal letters elsewhere in the
// path are not part of it. Any other identifier: the first 32 hexadecimal digits, whatever
// stands around them ("{GUID}", a bare GUID, "GUID.odttf").
//
// False, with the reason, when there is no key.
bool DeriveObfuscationKey(const KcUWideString& identifier, uint8_t key[kKeySize],
                          const char** why)
{
    std::memset(key, 0, kKeySize);
    const size_t length = identifier.GetLength();
    // Index just after the last separator. Any separator makes it at least 1, so 0 means that the
    // identifier is not a part name.
    size_t segment = 0;
    for (size_t i = 0; i < length; ++i)
        if (identifier[i] == u'/' || identifier[i] == u'\\')
            segment = i + 1;
    char16_t digits[2 * kKeySize];
    size_t count = 0;
    if (segment == 0) {
        // Stopping at 32 digits keeps the array in bounds and also leaves out the 'd' and 'f' of
        // an ".odttf" that follows a full GUID.
        for (size_t i = 0; i < length && count < 2 * kKeySize; ++i)
            if (HexDigitValue(identifier[i]) >= 0)
                digits[count++] = identifier[i];
        if (count < 2 * kKeySize) {
            *why = "its identifier holds fewer than 32 hexadecimal digits";
            return false;
        }
        KeyFromDigits(digits, key);
        return true;
    }
    // The file name: up to its extension, one pair of braces dropped.
    size_t end = length;
    // Searches backwards for the last dot; without one the name runs to the end of the identifier.
    // For "/Fonts/{GUID}.odttf" with a hyphenated GUID, segment is 7 and end becomes 45; dropping
    // the braces then leaves 8 to 44, a span of 36.
    for (size_t i = length; i > segment; --i)
        if (identifier[i - 1] == u'.') {
            end = i - 1;
            break;
        }
    size_t begin = segment;
    // Asking for at least two characters keeps one brace from counting as both, and keeps end - 1
    // inside the segment when the name is empty.
    if (end > begin + 1 && identifier[begin] == u'{' && identifier[end - 1] == u'}') {
        ++begin;
        --end;
    }
    // A GUID: 32 digits, with its hyphens (8-4-4-4-12) or none.
    const size_t span = end - begin;
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = identifier[i];
        const size_t at = i - begin;
        // Offsets of the hyphens in 8-4-4-4-12, counted from the first digit. With any other span
        // each character has to be a digit.
        const bool hyphen_place = span == 36 && (at == 8 || at == 13 || at == 18 || at == 23);
        // The count is tested before a digit is stored, so a longer run of digits cannot overrun
        // the array. Setting it to 0 makes the check after the loop fail.
        if (hyphen_place ? c != u'-' : HexDigitValue(c) < 0 || count == 2 * kKeySize) {
            count = 0;
            break;
        }
        if (!hyphen_place)
            digits[count++] = c;
    }
    if (count != 2 * kKeySize || (span != 32 && span != 36)) {
        *why = "the last segment of its part name is not a GUID";
        return false;
    }
    KeyFromDigits(digits, key);
    return true;
}

// Works in place by exclusive or, so a second pass with the same key would scramble the bytes
// again. Byte 16 meets key[0] once more, and a font shorter than the prefix is changed only as far
// as it goes.
void Deobfuscate(uint8_t* font, size_t size, const uint8_t key[kKeySize])
{
    const size_t n = size < kObfuscatedPrefix ? size : kObfuscatedPrefix;
    for (size_t i = 0; i < n; ++i)
        font[i] ^= key[i % kKeySize];
}

// Lower-case hexadecimal without prefix or leading zeros.
KcUWideString HexName(uint32_t value)
{
    // Two digits a byte and the terminator: 9 characters for 32 bits.
    char16_t text[2 * sizeof value + 1];
    size_t n = sizeof text / sizeof text[0] - 1;
    text[n] = u'\0';
    // Fills the buffer from its end, lowest digit first, so 0x1A3 comes out as "1a3". Testing
    // after the first pass gives 0 the name "0" and not an empty one.
    do {
        text[--n] = u"0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    return KcUWideString(text + n);
}

KcUWideString MemoryFontName(unsigned long number)
{
    // No byte adds more than three decimal digits, so three a byte is ample. Number 12 gives
    // "RZTMP_12".
    char16_t digits[3 * sizeof number + 1];
    size_t n = sizeof digits / sizeof digits[0] - 1;
    digits[n] = u'\0';
    do {
        digits[--n] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    KcUWideStringBuffer name(u"RZTMP_");
    name.Append(KcUWideString(digits + n));
    return name;
}

size_t Length(const char16_t* text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// Set when the memory route's copy could not grow to take its new name table, so that the
// refusal says what ran out.
thread_local bool t_copy_growth_failed = false;

// RenameFontCollection calls this when the copy has to become larger. The pointer and capacity are
// references so that a moved block and its new size reach AddMemoryFont, which frees the copy by
// both.
bool GrowFontCopy(unsigned char*& bytes, uint32_t length, uint32_t& capacity, uint32_t wanted)
{
    t_copy_growth_failed = !KcPlMemoryFile::GrowBuffer(bytes, length, capacity, wanted);
    return !t_copy_growth_failed;
}
} // namespace

// The component.

void KcPlEmbeddedFontImp::Initialise() { KcPlStartComponent(KT_PLOT_COMPONENT_EMBEDDED_FONT_IMP); }

void KcPlEmbeddedFontImp::Terminate() { KcPlEndComponent(KT_PLOT_COMPONENT_EMBEDDED_FONT_IMP); }

int KcPlEmbeddedFontImp::IsInitialised()
{
    return KcPlIsComponentStarted(KT_PLOT_COMPONENT_EMBEDDED_FONT_IMP);
}

// Allocation.

KCPL_ALLOCATION_DEFINE(KcPlEmbeddedFontImp)

void* KcPlEmbeddedFontImp::KcPlMemoryFont::operator new(size_t size) noexcept
{
    // Being noexcept, this may return null, and the new expression then yields null without
    // running the constructor; AddMemoryFont tests for that.
    return KcUMemory::Alloc(size, 1);
}
void KcPlEmbeddedFontImp::KcPlMemoryFont::operator delete(void* block) noexcept
{
    // The size must match the one allocated, so a derived class with members of its own could not
    // be freed through this operator.
    KcUMemory::Dealloc(block, sizeof(KcPlMemoryFont), 1);
}

KcPlEmbeddedFontImp::KcPlMemoryFont::~KcPlMemoryFont()
{
    // Deleting a record is what unregisters its font. A record given up before GDI returned a
    // handle has nothing to remove.
    if (m_resource)
        RemoveFontMemResourceEx(m_resource);
}

// The registry.

void KcPlEmbeddedFontImp::ReserveLists()
{
    const int kInitialFonts = 8;
    // The first two lists run in parallel: entry i of the sources names the memory file that
    // reference i was loaded from.
    m_font_references.Reserve(kInitialFonts);
    m_font_reference_sources.Reserve(kInitialFonts);
    m_memory_fonts.Reserve(kInitialFonts);
}

KcPlEmbeddedFontImp::~KcPlEmbeddedFontImp()
{
    // The fonts have to go first, because deleting their references needs the entry point that is
    // cleared along with the library.
    ClearFonts();
    ReleaseEmbeddingLibrary();
}

std::recursive_mutex& KcPlFontRegistryMutex()
{
    // Recursive, so that a thread already holding it, as LoadFont does, can call methods here that
    // lock it again. As a local static it is constructed on first use, even when threads race for
    // it.
    static std::recursive_mutex mutex;
    return mutex;
}

KcUWideString KcPlEmbeddedFontImp::GetMemoryFontName(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(KcPlFontRegistryMutex());
    if (index < 0 || index >= m_memory_fonts.Size())
        return KcUWideString();
    // Returned by value while the lock is held, so the caller never refers to a record that
    // another thread may delete.
    return static_cast<const KcPlMemoryFont*>(m_memory_fonts[index])->m_name;
}

void KcPlEmbeddedFontImp::ClearFonts()
{
    std::lock_guard<std::recursive_mutex> lock(KcPlFontRegistryMutex());
    for (int i = 0; i < m_font_references.Size(); ++i) {
        if (DeleteFontReference(m_font_references[i]) != E_NONE)
            KcUError::Log("KcPlEmbeddedFontImp::clearFonts FAILED to delete a font!\n");
    }
    // A reference that failed to delete is logged and dropped with the rest; it is not tried
    // again.
    m_font_references.Clear();
    m_font_reference_sources.Clear();
    for (int i = 0; i < m_memory_fonts.Size(); ++i)
        delete static_cast<KcPlMemoryFont*>(m_memory_fonts[i]);
    m_memory_fonts.Clear();
}

// Removes what was registered from one memory file, on either route. The source is only compared
// by address and never read. No lock is taken here: the caller must hold the registry mutex, as
// KcPlEmbeddedFont::ReleaseRegistration does.
void KcPlEmbeddedFontImp::ReleaseFonts(const KcPlMemoryFile* source)
{
    if (!source)
        return;
    // Runs from the last entry to the first, since erasing entry i moves only entries that were
    // already looked at.
    for (int i = m_font_references.Size(); i-- > 0;) {
        if (m_font_reference_sources[i] != source)
            continue;
        if (DeleteFontReference(m_font_references[i]) != E_NONE)
            KcUError::Log("KcPlEmbeddedFontImp::clearFonts FAILED to delete a font!\n");
        // Both lists lose the same index, or later references would be matched with the wrong
        // source.
        m_font_references.Erase(i);
        m_font_reference_sources.Erase(i);
    }
    for (int i = m_memory_fonts.Size(); i-- > 0;) {
        KcPlMemoryFont* font = static_cast<KcPlMemoryFont*>(m_memory_fonts[i]);
        if (font->m_source != source)
            continue;
        m_memory_fonts.Erase(i);
        delete font;
    }
}

long KcPlEmbeddedFontImp::DeleteFontReference(void* reference)
{
    const auto delete_font = reinterpret_cast<DeleteEmbeddedFontProc>(m_delete_embedded_font);
    // Without the entry point the result is -1, which ClearFonts and ReleaseFonts log like any
    // other failure.
    if (!delete_font)
        return kCallFailed;
    return Guarded([&] { return delete_font(reference, 0, nullptr); });
}

void KcPlEmbeddedFontImp::BindEmbeddingLibrary()
{
    // The library is loaded once, on the first T2Embed font. If loading fails the handle stays
    // null, so the next such font tries again.
    if (m_embedding_library)
        return;
    HMODULE library = LoadLibraryA("t2embed.dll");
    if (!library)
        return;
    m_embedding_library = library;
    // Each entry point that is missing is logged; the calls that need it then fail.
    const auto find = [library](const char* name, const wchar_t* message) {
        const EntryPoint entry = reinterpret_cast<EntryPoint>(GetProcAddress(library, name));
        if (!entry)
            KcUError::Log(message);
        return entry;
    };
    m_load_embedded_font = find("TTLoadEmbeddedFont", L"Failed to get TTLoadEmbeddedFont");
    m_delete_embedded_font = find("TTDeleteEmbeddedFont", L"Failed to get TTDeleteEmbeddedFont");
    m_get_embedded_font_info =
        find("TTGetEmbeddedFontInfo", L"Failed to get TTGetEmbeddedFontInfo");
}

void KcPlEmbeddedFontImp::ReleaseEmbeddingLibrary()
{
    if (!m_embedding_library)
        return;
    HMODULE library = static_cast<HMODULE>(m_embedding_library);
    DisableThreadLibraryCalls(library);
    FreeLibrary(library);
    m_embedding_library = nullptr;
    // These point into the unloaded library. Once null, they make later loads and deletions return
    // kCallFailed instead of jumping to code that is gone.
    m_load_embedded_font = nullptr;
    m_delete_embedded_font = nullptr;
    m_get_embedded_font_info = nullptr;
}

// The embedding library pulls the font through this callback, with the memory file as its stream.
// Reading moves the file's position, which is why AddEmbeddedFont rewinds between passes.
unsigned long KcPlEmbeddedFontImp::ReadProc(void* stream, void* buffer, unsigned long count)
{
    if (!stream)
        return 0;
    return static_cast<KcPlMemoryFile*>(stream)->Read(buffer, count);
}

// True does not mean that a font was registered: an unknown type and a failed T2Embed load also
// return true. Callers should go by sub_font_name, as LoadFont does, and find the reason in
// m_refusal.
bool KcPlEmbeddedFontImp::AddFont(unsigned int /*request_type*/, unsigned char privilege,
                                  unsigned char /*character_set*/, const char16_t* canonical_name,
                                  const char16_t* log_font_name, KcUWideString& sub_font_name,
                                  bool fallback)
{
    KcPlMemoryFile* font = m_current_font;
    m_refusal = KcUString();
    // Position equal to size means that nothing is left to read, which also holds for an empty
    // file with both at 0.
    if (!font || font->GetPosition() == font->GetSize()) {
        m_refusal = KcUString(font && font->GetSize() == 0 ? "no font data"
                                                            : "its data was read to its end");
        return false;
    }
    const KcUString& type = font->FontType();
    if (type == KcUString("OpenType") || type == KcUString("ObfuscatedOpenType"))
        return AddMemoryFont(canonical_name, sub_font_name);
    // Fonts of the legacy content type end here, because Persist withholds their type from the
    // font data.
    if (type != KcUString("T2Embed")) {
        m_refusal = KcUString("no font type reaches registration");
        return true;
    }
    return AddEmbeddedFont(privilege, canonical_name, log_font_name, sub_font_name, fallback);
}

namespace {
// The cases follow those of MapPrivilege, so a change to one switch needs the same change in the
// other.
const char* PrivilegeName(unsigned char privilege)
{
    switch (privilege) {
    case 1:
        return "1 (preview and print)";
    case 2:
        return "2 (editable)";
    case 3:
        return "3 (installable)";
    case 4:
        return "4 (no embedding, the default)";
    default:
        return "other than 1 to 4 (the library's default)";
    }
}

// What a failed call into the font-embedding library means, for the log.
std::string DescribeFailure(LONG result, unsigned char privilege)
{
    char code[32];
    // The cast to 32 bits keeps a negative result at eight digits: -1 prints as 0xffffffff. The
    // longest text is 19 characters and fits the buffer.
    std::snprintf(code, sizeof code, " (error 0x%lx)", static_cast<unsigned long>(static_cast<uint32_t>(result)));
    std::string text;
    switch (result) {
    case E_PERMISSIONSINVALID:
    case E_PRIVSINVALID:
        text = std::string("refused by the embedding privilege ") + PrivilegeName(privilege) +
               "; a document's privilege is set with KcPlEmbeddedFont::SetPrivilege";
        break;
    case E_NAMECHANGEFAILED:
        text = "Name Change Failed";
        break;
    case E_FONTNAMEALREADYEXISTS:
    case E_FONTALREADYEXISTS:
        text = "not loaded: a font of the same family and style is already loaded";
        break;
    case E_ERRORDECOMPRESSINGFONTDATA:
        text = "not loaded: its compressed font data cannot be decoded";
        break;
    case E_FONTDATAINVALID:
    case E_READFROMSTREAMFAILED:
        text = "not loaded: the Embedded OpenType data is damaged or cut short";
        break;
    case E_ADDFONTFAILED:
        text = "not loaded: the system refused the font data";
        break;
    case kCallFailed:
        text = "not loaded: the font-embedding library cannot be called";
        break;
    default:
        text = "not loaded";
        break;
    }
    return text + code;
}

// The registry's log of one embedded font: "Canonical name: ", the name, ",", what happened.
void LogEmbeddedFont(const char16_t* canonical_name, const std::string& what)
{
    char ascii_name[kLoggedNameSize];
    KcUWideString(canonical_name).ExtractAsciiString(ascii_name, sizeof ascii_name);
    KcUSysError::LogUTF8String("Canonical name: ");
    KcUSysError::LogUTF8String(ascii_name);
    KcUSysError::LogUTF8String(",");
    KcUSysError::LogUTF8String(what.c_str());
}

} // namespace

// Asks first whether the font is already present, then tries to load it under a temporary name,
// and last, if fallback is set, under its own names. Every path returns true; the outcome is in
// sub_font_name and m_refusal.
bool KcPlEmbeddedFontImp::AddEmbeddedFont(unsigned char privilege,
                                          const char16_t* canonical_name,
                                          const char16_t* log_font_name,
                                          KcUWideString& sub_font_name, bool fallback)
{
    KcPlMemoryFile* font = m_current_font;
    const unsigned long privileges = MapPrivilege(privilege);
    KcUError::Log(L"Adding T2Embed style font");
    BindEmbeddingLibrary();

    const bool compliant = font->IsCompliantFont();
    // A font that cannot be renamed has only the load under its own names left, so that step is
    // forced.
    if (!compliant)
        fallback = true;

    if (compliant) {
        const auto get_info = reinterpret_cast<GetEmbeddedFontInfoProc>(m_get_embedded_font_info);
        ULONG privilege_status = 0;
        ULONG status = 0;
        const LONG result = !get_info ? kCallFailed : Guarded([&] {
            return get_info(TTLOAD_PRIVATE, &privilege_status, privileges, &status,
                            &KcPlEmbeddedFontImp::ReadProc, font, nullptr);
        });
        // The font is already there, so text can use its canonical name. Nothing was loaded, so no
        // reference is kept and there is none to release later.
        if (result == E_FONTALREADYEXISTS || result == E_FONTNAMEALREADYEXISTS) {
            sub_font_name = KcUWideString(canonical_name);
            return true;
        }
        // The query read from the same memory file, and the load has to start at its first byte.
        font->Rewind();
    }

    // The temporary family name, as wide text and as an 8-bit copy.
    const uint32_t number =
        static_cast<uint32_t>(InterlockedIncrement(&s_temporary_name_counter));
    const KcUWideString temporary_name = HexName(number);
    // Room for eight digits, with the terminator left by the zero fill. The arrays are writable
    // because the library takes non-const names, and hexadecimal digits survive the narrowing cast
    // unchanged.
    char16_t wide_name[2 * sizeof number + 1] = {};
    char narrow_name[2 * sizeof number + 1] = {};
    for (size_t i = 0; i < temporary_name.GetLength(); ++i) {
        wide_name[i] = temporary_name[i];
        narrow_name[i] = static_cast<char>(temporary_name[i]);
    }
    if (compliant) {
        const LONG result = LoadFontReference(privileges, wide_name, narrow_name);
        if (result == E_NONE) {
            sub_font_name = temporary_name;
            return true;
        }
        // This stays set even if the load under the font's own names then succeeds; LoadFont keeps
        // it only when no sub font name came out.
        m_refusal = KcUString(DescribeFailure(result, privilege).c_str());
        LogEmbeddedFont(canonical_name, DescribeFailure(result, privilege));
    } else {
        // Most real fonts fail the test (their full name is a PostScript-style name): they are
        // not renamed, and load under the names of their own tables.
        LogEmbeddedFont(canonical_name,
                        fallback ? "not renamed: its full name is neither its family name nor "
                                   "its family and style names; loading it under its own names"
                                 : "not renamed: its full name is neither its family name nor "
                                   "its family and style names");
    }
    // LoadFont passes false, so a compliant font that failed above gets no second try from there.
    if (!fallback)
        return true;

    // The font keeps its own names; so does its sub font name, as far as a face name holds it.
    font->Rewind();
    const LONG result = LoadFontReference(privileges, nullptr, nullptr);
    if (result == E_NONE) {
        const size_t canonical_length = Length(canonical_name);
        const size_t log_length = Length(log_font_name);
        // A canonical name of 31 characters is used whole. One of 32 or more gives way to the log
        // font name, cut to its first 31.
        if (canonical_length <= kMaxFaceNameLength)
            sub_font_name = KcUWideString(canonical_name, canonical_length);
        else
            sub_font_name = KcUWideString(
                log_font_name, log_length < kMaxFaceNameLength ? log_length : kMaxFaceNameLength);
    } else {
        m_refusal = KcUString(DescribeFailure(result, privilege).c_str());
        LogEmbeddedFont(canonical_name, DescribeFailure(result, privilege));
    }
    if (sub_font_name.IsEmpty() && m_refusal.Std().empty())
        m_refusal = KcUString("loaded, but without a canonical name to draw it by");
    return true;
}

// Loads from the current position of m_current_font. E_NONE means that the font is loaded and its
// reference is recorded; if the lists cannot take it the result is E_NOFREEMEMORY and the font is
// deleted again.
long KcPlEmbeddedFontImp::LoadFontReference(unsigned long privileges, char16_t* windows_name,
                                            char* mac_name)
{
    const auto load_font = reinterpret_cast<LoadEmbeddedFontProc>(m_load_embedded_font);
    if (!load_font)
        return kCallFailed;
    HANDLE reference = nullptr;
    ULONG privilege_status = 0;
    ULONG status = 0;
    const LONG result = Guarded([&] {
        return load_font(&reference, TTLOAD_PRIVATE, &privilege_status, privileges, &status,
                         &KcPlEmbeddedFontImp::ReadProc, m_current_font,
                         reinterpret_cast<LPWSTR>(windows_name), mac_name, nullptr);
    });
    if (result != E_NONE)
        return result;
    return KeepFontReference(reference) ? E_NONE : E_NOFREEMEMORY;
}

// Records the reference in both lists or in neither. If either push fails, the font is deleted at
// once, since no later ReleaseFonts or ClearFonts could find it.
bool KcPlEmbeddedFontImp::KeepFontReference(void* reference)
{
    if (m_font_references.PushBack(reference)) {
        if (m_font_reference_sources.PushBack(m_current_font))
            return true;
        m_font_references.PopBack();
    }
    DeleteFontReference(reference);
    return false;
}

// Decoding and renaming change bytes, so they work on a copy; the source keeps the data that the
// document saves and compares. On failure sub_font_name is left alone and the record is deleted.
bool KcPlEmbeddedFontImp::AddMemoryFont(const char16_t* canonical_name,
                                        KcUWideString& sub_font_name)
{
    const KcPlMemoryFile* font = m_current_font;
    const std::string type = font->FontType().Std();
    // The counter is a plain variable, so the caller must hold the registry mutex. A number is
    // spent even when the font is refused later.
    KcPlMemoryFont* record = new KcPlMemoryFont(MemoryFontName(++s_memory_font_counter), font);
    if (!record) {
        m_refusal = KcUString("out of memory");
        return false;
    }

    uint32_t length = font->GetSize();
    uint32_t capacity = length;
    // A memory-file buffer, which the rename grows as such.
    unsigned char* copy = KcPlMemoryFile::AllocBuffer(length);
    if (!copy) {
        m_refusal = KcUString("out of memory");
        delete record;
        return false;
    }
    std::memcpy(copy, font->GetDataPtr(), length);

    // Each later step runs only while this holds, so the copy is freed in one place and the record
    // is dropped in one place.
    bool ok = true;
    if (font->FontType() == KcUString("ObfuscatedOpenType")) {
        uint8_t key[kKeySize];
        const char* why = "";
        ok = DeriveObfuscationKey(font->Identifier(), key, &why);
        if (ok)
            Deobfuscate(copy, length, key);
        else
            Refuse(std::string("ObfuscatedOpenType font refused: no key, ") + why + ": \"" +
                   font->Identifier().ToUTF8() + "\"");
    }
    // A collection has every face renamed; text draws with the face the document names.
    int face = 0;
    // An earlier font on this thread may have left the flag set, and a rename can fail without
    // trying to grow the copy.
    t_copy_growth_failed = false;
    if (ok && !RenameFontCollection(record->m_name, KcUWideString(canonical_name), copy, length,
                                    capacity, &face, GrowFontCopy)) {
        ok = false;
        if (t_copy_growth_failed)
            m_refusal = KcUString("out of memory");
        else
            Refuse(type + " font refused: it cannot be renamed (not an OpenType or TrueType "
                          "font or collection, damaged, or its name table would reach 64 KiB)");
    }
    if (ok) {
        DWORD font_count = 0;
        // The returned handle decides success; the font count is required by the call but not
        // used.
        record->m_resource = AddFontMemResourceEx(copy, length, nullptr, &font_count);
        ok = record->m_resource != nullptr;
        if (!ok)
            Refuse(type + " font refused by the system: a face of it cannot be opened");
    }
    // The system keeps a copy of its own.
    KcPlMemoryFile::FreeBuffer(copy, capacity);
    // If the list cannot take the record, deleting it below also unregisters the font that GDI has
    // just accepted.
    if (ok && !m_memory_fonts.PushBack(record)) {
        ok = false;
        m_refusal = KcUString("out of memory");
    }
    if (!ok) {
        delete record;
        return false;
    }

    // A leading '@' is how GDI names a font's vertical-writing form, so it is carried over to the
    // new name: "@Abc" as font 12 becomes "@RZTMP_12".
    if (canonical_name && canonical_name[0] == u'@') {
        KcUWideStringBuffer name(u"@");
        name.Append(record->m_name);
        sub_font_name = name;
    } else {
        sub_font_name = record->m_name;
    }
    return true;
}

// Logs the reason as well as keeping it, unlike the out-of-memory cases, which set m_refusal
// directly.
void KcPlEmbeddedFontImp::Refuse(const std::string& why)
{
    KcUError::Log(why.c_str());
    m_refusal = KcUString(why.c_str());
}
