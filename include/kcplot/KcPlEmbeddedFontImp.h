#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "kcplot/KcPlExport.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUString.h"
#include "kcutil/KcUVector.h"

class KcPlMemoryFile;
class KcPlEmbeddedFont;

// The process-wide registry of the fonts documents carry. It makes them usable by the system's
// text drawing without installing them for other programs, and remembers each one so that it
// can remove them all again.
//
// One instance exists per process: KcPlEmbeddedFont creates it on the first LoadFont and
// destroys it at its last termination (KcPlEmbeddedFont::GetFontRegistry). Fonts reach it only
// through KcPlEmbeddedFont::LoadFont.
//
// Two routes, by the kind of the font:
//   "T2Embed"                         the system's font-embedding library, bound at run time,
//                                     loads the font privately under a temporary family name:
//                                     a process-wide counter in lower-case hexadecimal ("1",
//                                     "2", ... "a", ...). A font whose names fail the
//                                     compliance test keeps its own names.
//   "OpenType", "ObfuscatedOpenType"  a copy of the font, de-obfuscated when needed, is given
//                                     the family name "RZTMP_" + a decimal number inside its
//                                     own tables and added as a private memory font.
// The face name a font was added under becomes its node's sub font name.
//
// Diagnostics go to the host log. Threads: the registry is locked, so documents on several
// threads may register their fonts at once (LoadFont, ClearFonts and GetMemoryFontName take the
// lock; the counts are snapshots). Clearing the fonts, like destroying the registry at the
// last termination, removes them from under text that other threads may be drawing: do it
// when no other thread renders.
class KCPLOT_API KcPlEmbeddedFontImp {
public:
    KcPlEmbeddedFontImp() {}
    // Clears every font, then releases the font-embedding library if it was bound.
    ~KcPlEmbeddedFontImp();

    // The component "KcPlEmbeddedFontImp"; the host starts it when it uses the registry.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

    // Removes every font the registry added, in the order added; a font that the embedding
    // library fails to delete is logged and forgotten all the same. Font nodes keep their sub
    // font names. The embedding library stays bound.
    void ClearFonts();
    // Removes the fonts added from this font data, as ClearFonts does; the other fonts stay.
    // A font node calls it when it goes (or reads new contents), so that a registration lives
    // exactly as long as the node whose sub font name names it.
    void ReleaseFonts(const KcPlMemoryFile* source);

    // What the registry holds now.
    int GetFontReferenceCount() const { return m_font_references.Size(); }
    int GetMemoryFontCount() const { return m_memory_fonts.Size(); }
    // The face name of the memory font added index-th (0 = first still held); empty when out
    // of range.
    KcUWideString GetMemoryFontName(int index) const;
    bool IsEmbeddingLibraryBound() const { return m_embedding_library != nullptr; }

    KCPL_ALLOCATION_DECLARE();

private:
    friend class KcPlEmbeddedFont;
    friend struct KcPlEmbeddedFontImpTestAccess;
    KcPlEmbeddedFontImp(const KcPlEmbeddedFontImp&) = delete;
    KcPlEmbeddedFontImp& operator=(const KcPlEmbeddedFontImp&) = delete;

    // One font of the memory route.
    class KcPlMemoryFont {
    public:
        KcPlMemoryFont(const KcUWideString& name, const KcPlMemoryFile* source)
            : m_name(name), m_source(source)
        {
        }
        // Removes the font from the process when it was added.
        ~KcPlMemoryFont();

        static void* operator new(size_t size) noexcept;
        static void operator delete(void* block) noexcept;

        KcUWideString m_name;
        void* m_resource = nullptr;
        const KcPlMemoryFile* m_source;

    private:
        KcPlMemoryFont(const KcPlMemoryFont&) = delete;
        KcPlMemoryFont& operator=(const KcPlMemoryFont&) = delete;
    };

    // Gives the lists their storage at once (they keep it when fonts go), so that the
    // process-wide registry holds the same blocks from its creation on, whatever fonts come
    // and go. Without the memory now they grow on first use instead.
    void ReserveLists();
    // The font the next AddFont works on; not owned.
    void SetFontMemoryFile(KcPlMemoryFile* file) { m_current_font = file; }
    // Adds the current font. Arguments: request type and character set (both unused),
    // privilege (KtPlotEmbeddedFontPrivilege), the canonical and log font names, the sub font
    // name to fill in, and whether a font that fails the compliance test may be loaded under
    // its own names. False when the font cannot be read (no data, or read to its end) or the
    // memory route fails; true otherwise, also when nothing was added.
    bool AddFont(unsigned int request_type, unsigned char privilege, unsigned char character_set,
                 const char16_t* canonical_name, const char16_t* log_font_name,
                 KcUWideString& sub_font_name, bool fallback);
    // The read callback of the font-embedding library: the stream is a KcPlMemoryFile.
    static unsigned long ReadProc(void* stream, void* buffer, unsigned long count);

    bool AddEmbeddedFont(unsigned char privilege, const char16_t* canonical_name,
                         const char16_t* log_font_name, KcUWideString& sub_font_name,
                         bool fallback);
    bool AddMemoryFont(const char16_t* canonical_name, KcUWideString& sub_font_name);
    // TTLoadEmbeddedFont on the current font, under the two family names (both null: its own
    // names); E_NONE when the font was loaded and its reference kept, else the library's
    // result (E_NOFREEMEMORY when the reference cannot be remembered).
    long LoadFontReference(unsigned long privileges, char16_t* windows_name, char* mac_name);
    // Appends a reference the embedding library returned; one that cannot be remembered is
    // deleted again (false).
    bool KeepFontReference(void* reference);
    // TTDeleteEmbeddedFont on a reference; its result, or -1 when it cannot be called.
    long DeleteFontReference(void* reference);
    // Binds the font-embedding library when it is not bound yet.
    void BindEmbeddingLibrary();
    void ReleaseEmbeddingLibrary();

    // An entry point of the embedding library, cast to its own type where it is called.
    typedef void (*EntryPoint)();

    void* m_embedding_library = nullptr;
    EntryPoint m_load_embedded_font = nullptr;
    EntryPoint m_delete_embedded_font = nullptr;
    EntryPoint m_get_embedded_font_info = nullptr;
    KcUVoidPtrVector m_font_references;
    KcUVoidPtrVector m_font_reference_sources; // the KcPlMemoryFile of each reference
    KcUVoidPtrVector m_memory_fonts; // KcPlMemoryFont*, owned
    KcPlMemoryFile* m_current_font = nullptr;
    // Why the last AddFont produced no sub font name; empty when it produced one.
    KcUString m_refusal;
    // Logs the reason and keeps it as the refusal.
    void Refuse(const std::string& why);
};
