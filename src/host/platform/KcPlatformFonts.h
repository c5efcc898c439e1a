#pragma once
// The operating-system services the library uses for document fonts: private memory fonts
// (GDI), the run-time binding of libraries and the atomic increment (kernel), and the
// font-embedding library "t2embed.dll". Windows builds take the system's own, and declare the
// types and constants of the font-embedding library, which is bound at run time. Elsewhere this
// header declares stand-ins with the same names and signatures: memory fonts opened with
// FreeType and kept in a process table, dlopen binding, and the font-embedding functions in
// the module libkct2embed, which LoadLibraryA("t2embed.dll") binds.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The font-embedding library's interface, as that library publishes it. It is bound at run
// time (LoadLibraryA("t2embed.dll"), GetProcAddress), so only its types and constants are
// declared here; the registry calls the entry points through pointers of its own types.
typedef unsigned long(WINAPIV* READEMBEDPROC)(void* stream, void* buffer,
                                               const unsigned long count);
typedef struct {
    unsigned short usStructSize;
    unsigned short usRefStrSize;
    unsigned short* pusRefStr;
} TTLOADINFO;
#else
#include <cstddef>
#include <cstdint>

#define WINAPI
#define WINAPIV

typedef void* HANDLE;
typedef void* HMODULE;
typedef void* PVOID;
typedef void* LPVOID;
typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef char16_t WCHAR; // UTF-16, as on Windows
typedef WCHAR* LPWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
// Cast to the entry point's own type before calling.
typedef void (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

extern "C" {
// Adds the fonts of the data (every face, copied) for this process only. Null, with nothing
// added, when a face cannot be opened, has no Windows family name, or when reserved is not
// null or font_count is null; otherwise *font_count is the number of faces added.
HANDLE AddFontMemResourceEx(PVOID font, DWORD size, PVOID reserved, DWORD* font_count);
// Removes the fonts added under the handle; FALSE for a handle that is not live.
BOOL RemoveFontMemResourceEx(HANDLE resource);

// Binds "t2embed.dll" (any letter case) to the font-embedding module; any other name is
// refused (null). The module is the file set by KcPlatformSetT2EmbedPath, else the file named
// by the environment variable KCPLOT_T2EMBED_PATH, else libkct2embed.so beside the binary that
// holds these services.
HMODULE LoadLibraryA(LPCSTR name);
// Null when the module lacks the entry point or a test has hidden it.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Modules here get no thread notifications: TRUE for a bound module, FALSE otherwise.
BOOL DisableThreadLibraryCalls(HMODULE module);

LONG InterlockedIncrement(LONG volatile* addend);
}

// The font-embedding library.
typedef unsigned long(WINAPIV* READEMBEDPROC)(void* stream, void* buffer,
                                               const unsigned long count);
typedef struct {
    unsigned short usStructSize;
    unsigned short usRefStrSize;
    unsigned short* pusRefStr;
} TTLOADINFO;

extern "C" {
// Reads the Embedded OpenType header from the stream: the font's embedding privileges after
// the client's restriction, and E_FONTNAMEALREADYEXISTS when a font of its family name is
// present.
LONG WINAPI TTGetEmbeddedFontInfo(ULONG flags, ULONG* privilege_status, ULONG privileges,
                                  ULONG* status, READEMBEDPROC read, LPVOID stream,
                                  TTLOADINFO* load_info);
// Reads the whole Embedded OpenType font from the stream and adds it as a private memory
// font, renamed when both family names are given; the reference removes it again.
LONG WINAPI TTLoadEmbeddedFont(HANDLE* font_reference, ULONG flags, ULONG* privilege_status,
                               ULONG privileges, ULONG* status, READEMBEDPROC read,
                               LPVOID stream, LPWSTR windows_family_name,
                               LPSTR mac_family_name, TTLOADINFO* load_info);
LONG WINAPI TTDeleteEmbeddedFont(HANDLE font_reference, ULONG flags, ULONG* status);
}

// What the process holds as memory fonts, under the face names the system would use: each
// face's Windows family name (name ID 1, platform 3; US English preferred), at most 31
// characters, matched without regard to ASCII letter case. Each face also keeps its style
// (Windows subfamily name, weight and italic) so that the styles of one family stay apart.
struct KcPlatformMemoryFace {
    HANDLE resource;    // the AddFontMemResourceEx handle it came with
    const void* data;   // the copy of the font data, valid while the resource is
    uint32_t size;
    int32_t face_index; // within the data (collections)
    uint64_t serial;    // never the same for two resources of one process
    int32_t weight;     // OS/2 weight class (400 without one; 700 for a bold style)
    bool italic;
};
// True, and the first face added under the name when face is not null, when one is present.
bool KcPlatformFindMemoryFont(const char16_t* face_name, KcPlatformMemoryFace* face);
// The face of the family that best fits a style, as the system's font mapper picks it: a
// face whose full name (name ID 4) is face_name first; otherwise among the faces whose
// family is face_name, the italic ones when italic is asked (else the upright ones) if any,
// then the weight nearest to weight (the heavier of two equally near when weight is above
// 400, the lighter otherwise), then the first added.
bool KcPlatformFindMemoryFontStyle(const char16_t* face_name, int weight, bool italic,
                                   KcPlatformMemoryFace* face);
// True when a face of the family with the subfamily (style) name is present; both compared
// without regard to ASCII letter case. An empty style matches "Regular" and "Normal".
bool KcPlatformHasMemoryFontStyle(const char16_t* family, const char16_t* style);
// The number of live AddFontMemResourceEx handles.
size_t KcPlatformMemoryFontCount();
// Whether the resource of that serial (KcPlatformMemoryFace::serial) is still live.
bool KcPlatformMemoryFontIsLive(uint64_t serial);

// The services the font-embedding module uses: LoadLibraryA hands them to the module's
// "KcT2EmbedAttach" entry point, so that it adds fonts to the table of the binary that bound
// it.
struct KcPlatformFontServices {
    uint32_t size; // sizeof(KcPlatformFontServices)
    HANDLE (*add_font_mem_resource)(PVOID font, DWORD size, PVOID reserved, DWORD* font_count);
    BOOL (*remove_font_mem_resource)(HANDLE resource);
    bool (*find_memory_font)(const char16_t* face_name, KcPlatformMemoryFace* face);
    bool (*has_memory_font_style)(const char16_t* family, const char16_t* style);
};
extern "C" typedef void (*KcT2EmbedAttachProc)(const KcPlatformFontServices* services);

// Settings for hosts and tests. A null path returns to the default search of LoadLibraryA; an
// empty one makes binding fail.
void KcPlatformSetT2EmbedPath(const char* path);
// GetProcAddress answers null for a hidden name; a null name shows every name again.
void KcPlatformHideProcName(const char* name);
#endif

// The font-embedding library's published constants, on every platform.
#define TTLOAD_PRIVATE 0x00000001
#define TTLOAD_FONT_SUBSETTED 0x0001

#define EMBED_PREVIEWPRINT 1
#define EMBED_EDITABLE 2
#define EMBED_INSTALLABLE 3
#define EMBED_NOEMBEDDING 4

#define LICENSE_INSTALLABLE 0x0000
#define LICENSE_DEFAULT 0x0000
#define LICENSE_NOEMBEDDING 0x0002
#define LICENSE_PREVIEWPRINT 0x0004
#define LICENSE_EDITABLE 0x0008

#define TTEMBED_SUBSET 0x00000001
#define TTEMBED_TTCOMPRESSED 0x00000004
#define TTEMBED_XORENCRYPTDATA 0x10000000

#define E_NONE 0x0000L
#define E_NOFREEMEMORY 0x0007L
#define E_FONTREFERENCEINVALID 0x0008L
#define E_INPUTPARAMINVALID 0x0019L
#define E_FONTDATAINVALID 0x0102L
#define E_NAMECHANGEFAILED 0x0103L
#define E_PRIVSINVALID 0x0105L
#define E_READFROMSTREAMFAILED 0x0107L
#define E_FLAGSINVALID 0x010CL
#define E_FONTALREADYEXISTS 0x010EL
#define E_FONTNAMEALREADYEXISTS 0x010FL
#define E_ERRORDECOMPRESSINGFONTDATA 0x0111L
#define E_PERMISSIONSINVALID 0x0117L
#define E_ADDFONTFAILED 0x0200L
