// The font-embedding module: reads fonts in the Embedded OpenType format through the client's
// read callback and adds them as private memory fonts of the process that bound it. It stands
// in for the system's "t2embed.dll" where that does not exist.
//
// The stream comes from a document: every size in the header is checked against what the
// callback delivers, and nothing is allocated for bytes that did not arrive. Font data that is
// XOR-encrypted is decrypted, and MicroType Express compressed data is decoded (KcFfMtx.h,
// within the decoder's size limit) before the font is renamed and added.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>
#include "KcFfMtx.h"
#include "KcPlatformFonts.h"
#include "kcplot/KcPlMemoryFile.h"

namespace {

constexpr uint32_t kVersion1 = 0x00010000;
constexpr uint32_t kVersion21 = 0x00020001;
constexpr uint32_t kVersion22 = 0x00020002;
constexpr uint16_t kMagic = 0x504C;
constexpr size_t kFixedHeaderSize = 82; // up to the family name size
constexpr unsigned char kXorKey = 0x50;
constexpr ULONG kKnownLoadFlags = TTLOAD_PRIVATE;
// Font data arrives in pieces of at most this many bytes before the buffer grows.
constexpr uint32_t kReadChunk = 1u << 20;

std::mutex s_mutex;
const KcPlatformFontServices* s_services = nullptr;

// A loaded font: the memory-font resource it was added as.
struct KcT2EmbedReference {
    HANDLE resource;
};
// The live references; those left when the module is released are freed with it (their fonts
// stay with the process).
struct KcT2EmbedReferences {
    ~KcT2EmbedReferences()
    {
        for (KcT2EmbedReference* reference : live)
            delete reference;
    }
    std::set<KcT2EmbedReference*> live;
};
KcT2EmbedReferences s_references;

std::set<KcT2EmbedReference*>& References()
{
    return s_references.live;
}

// Reads exact byte counts through the client's callback.
class KcT2EmbedReader {
public:
    KcT2EmbedReader(READEMBEDPROC read, void* stream) : m_read(read), m_stream(stream) {}

    bool Bytes(void* buffer, size_t count)
    {
        unsigned char* at = static_cast<unsigned char*>(buffer);
        while (count > 0) {
            const unsigned long got = m_read(m_stream, at, count);
            if (got == 0 || got > count)
                return false;
            at += got;
            count -= got;
            m_consumed += got;
        }
        return true;
    }
    bool U16(uint16_t* value)
    {
        unsigned char b[2];
        if (!Bytes(b, 2))
            return false;
        *value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t* value)
    {
        unsigned char b[4];
        if (!Bytes(b, 4))
            return false;
        *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    // A size-prefixed block (16-bit size): kept as UTF-16 text when text is not null.
    bool Block16(std::u16string* text)
    {
        uint16_t size = 0;
        if (!U16(&size))
            return false;
        return Block(size, text);
    }
    bool Block32()
    {
        uint32_t size = 0;
        return U32(&size) && Skip(size);
    }
    bool Skip(uint64_t count)
    {
        unsigned char scratch[4096];
        while (count > 0) {
            const size_t n = count < sizeof scratch ? static_cast<size_t>(count) : sizeof scratch;
            if (!Bytes(scratch, n))
                return false;
            count -= n;
        }
        return true;
    }
    uint64_t Consumed() const { return m_consumed; }

private:
    bool Block(uint16_t size, std::u16string* text)
    {
        if (!text)
            return Skip(size);
        std::string bytes(size, '\0');
        if (!Bytes(&bytes[0], size))
            return false;
        text->clear();
        for (size_t i = 0; i + 1 < size; i += 2)
            text->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        return true;
    }

    READEMBEDPROC m_read;
    void* m_stream;
    uint64_t m_consumed = 0;
};

struct KcT2EmbedHeader {
    uint32_t eot_size = 0;
    uint32_t font_data_size = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint16_t fs_type = 0;
    std::u16string family_name;
    std::u16string style_name;
};

// Reads the header up to the font data. E_NONE or the error to report.
LONG ReadHeader(KcT2EmbedReader& in, KcT2EmbedHeader* header)
{
    unsigned char fixed[kFixedHeaderSize];
    if (!in.Bytes(fixed, sizeof fixed))
        return E_READFROMSTREAMFAILED;
    auto u32 = [&fixed](size_t at) {
        return static_cast<uint32_t>(fixed[at]) | static_cast<uint32_t>(fixed[at + 1]) << 8 |
               static_cast<uint32_t>(fixed[at + 2]) << 16 |
               static_cast<uint32_t>(fixed[at + 3]) << 24;
    };
    auto u16 = [&fixed](size_t at) { return static_cast<uint16_t>(fixed[at] | fixed[at + 1] << 8); };
    header->eot_size = u32(0);
    header->font_data_size = u32(4);
    header->version = u32(8);
    header->flags = u32(12);
    header->fs_type = u16(32);
    if (u16(34) != kMagic)
        return E_FONTDATAINVALID;
    if (header->version != kVersion1 && header->version != kVersion21 &&
        header->version != kVersion22)
        return E_FONTDATAINVALID;

    uint16_t padding = 0;
    std::u16string ignored;
    // Family, style, version and full names, each after a 2-byte padding field but the first.
    bool ok = in.Block16(&header->family_name) && in.U16(&padding) &&
              in.Block16(&header->style_name) &&
              in.U16(&padding) && in.Block16(nullptr) && in.U16(&padding) &&
              in.Block16(nullptr);
    if (ok && header->version != kVersion1) // root strings
        ok = in.U16(&padding) && in.Block16(nullptr);
    if (ok && header->version == kVersion22) {
        uint32_t checksum = 0, code_page = 0, eudc_flags = 0;
        ok = in.U32(&checksum) && in.U32(&code_page) && in.U16(&padding) &&
             in.Block16(nullptr) && in.U32(&eudc_flags) && in.Block32();
    }
    if (!ok)
        return E_READFROMSTREAMFAILED;
    if (uint64_t(header->font_data_size) + in.Consumed() > header->eot_size ||
        header->font_data_size == 0)
        return E_FONTDATAINVALID;
    return E_NONE;
}

// The font's embedding privilege: the least restrictive its fsType grants.
ULONG FontPrivilege(uint16_t fs_type)
{
    if (fs_type & 0x0008)
        return EMBED_EDITABLE;
    if (fs_type & 0x0004)
        return EMBED_PREVIEWPRINT;
    if (fs_type & 0x0002)
        return EMBED_NOEMBEDDING;
    return EMBED_INSTALLABLE;
}

int Restriction(ULONG privilege)
{
    switch (privilege) {
    case EMBED_INSTALLABLE:
        return 0;
    case EMBED_EDITABLE:
        return 1;
    case EMBED_PREVIEWPRINT:
        return 2;
    default:
        return 3;
    }
}

// The font's privilege under the client's further restriction; false for an unknown one.
bool EffectivePrivilege(uint16_t fs_type, ULONG client, ULONG* privilege)
{
    ULONG limit = 0;
    switch (client) {
    case LICENSE_INSTALLABLE:
        limit = EMBED_INSTALLABLE;
        break;
    case LICENSE_EDITABLE:
        limit = EMBED_EDITABLE;
        break;
    case LICENSE_PREVIEWPRINT:
        limit = EMBED_PREVIEWPRINT;
        break;
    case LICENSE_NOEMBEDDING:
        limit = EMBED_NOEMBEDDING;
        break;
    default:
        return false;
    }
    const ULONG font = FontPrivilege(fs_type);
    *privilege = Restriction(limit) > Restriction(font) ? limit : font;
    return true;
}

const KcPlatformFontServices* Services()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_services;
}

// The same font is present: its family with its style. Other styles of the family do not
// clash, so that every style of a family loads under its own names.
bool FontPresent(const std::u16string& family, const std::u16string& style)
{
    const KcPlatformFontServices* services = Services();
    return services && services->has_memory_font_style &&
           services->has_memory_font_style(family.c_str(), style.c_str());
}

// Reads the header and checks the request; the header is filled in on E_NONE.
LONG ReadRequest(ULONG flags, ULONG* privilege_status, ULONG privileges, ULONG* status,
                 KcT2EmbedReader& in, KcT2EmbedHeader* header)
{
    if (flags & ~kKnownLoadFlags)
        return E_FLAGSINVALID;
    const LONG read = ReadHeader(in, header);
    if (read != E_NONE)
        return read;
    ULONG privilege = 0;
    if (!EffectivePrivilege(header->fs_type, privileges, &privilege))
        return E_PRIVSINVALID;
    if (privilege_status)
        *privilege_status = privilege;
    if (status)
        *status = (header->flags & TTEMBED_SUBSET) ? TTLOAD_FONT_SUBSETTED : 0;
    return E_NONE;
}

// Reads the font data as it arrives, growing the buffer no faster than the bytes come.
LONG ReadFontData(KcT2EmbedReader& in, uint32_t size, unsigned char** data, uint32_t* capacity)
{
    uint32_t have = 0;
    uint32_t room = 0;
    unsigned char* buffer = nullptr;
    while (have < size) {
        const uint32_t left = size - room;
        const uint32_t step = room > kReadChunk ? room : kReadChunk;
        const uint32_t wanted = room + (left < step ? left : step);
        void* grown = std::realloc(buffer, wanted);
        if (!grown) {
            std::free(buffer);
            return E_NOFREEMEMORY;
        }
        buffer = static_cast<unsigned char*>(grown);
        room = wanted;
        if (!in.Bytes(buffer + have, room - have)) {
            std::free(buffer);
            return E_READFROMSTREAMFAILED;
        }
        have = room;
    }
    *data = buffer;
    *capacity = room;
    return E_NONE;
}

// Replaces MicroType Express compressed font data by the font it holds, in a buffer of its own
// (the decoder bounds its size by the compressed size, KcFfMtx.h). E_NONE or the error to report;
// the data is freed either way when it is not E_NONE.
LONG DecompressFontData(unsigned char** data, uint32_t* length, uint32_t* capacity)
{
    std::vector<unsigned char> font;
    const KtFfMtxResult result = KcFfMtxDecode(*data, *length, font);
    std::free(*data);
    *data = nullptr;
    if (result != KC_MTX_OK)
        return result == KC_MTX_NO_MEMORY ? E_NOFREEMEMORY : E_ERRORDECOMPRESSINGFONTDATA;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(font.size()));
    if (!copy)
        return E_NOFREEMEMORY;
    std::memcpy(copy, font.data(), font.size());
    *data = copy;
    *length = *capacity = static_cast<uint32_t>(font.size());
    return E_NONE;
}

size_t Length(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

LONG LoadEmbeddedFont(HANDLE* font_reference, ULONG flags, ULONG* privilege_status,
                      ULONG privileges, ULONG* status, READEMBEDPROC read, LPVOID stream,
                      LPWSTR windows_family_name, LPSTR mac_family_name)
{
    if (font_reference)
        *font_reference = nullptr;
    if (!font_reference || !read)
        return E_INPUTPARAMINVALID;
    // A new name needs both forms.
    if ((windows_family_name == nullptr) != (mac_family_name == nullptr))
        return E_INPUTPARAMINVALID;
    KcT2EmbedReader in(read, stream);
    KcT2EmbedHeader header;
    ULONG privilege = 0;
    LONG result = ReadRequest(flags, &privilege, privileges, status, in, &header);
    if (privilege_status)
        *privilege_status = privilege;
    if (result != E_NONE)
        return result;
    if (privilege == EMBED_NOEMBEDDING)
        return E_PERMISSIONSINVALID;

    const bool rename = windows_family_name && windows_family_name[0] != 0;
    const std::u16string family =
        rename ? std::u16string(windows_family_name, Length(windows_family_name))
               : header.family_name;
    if (!family.empty() && FontPresent(family, header.style_name))
        return E_FONTNAMEALREADYEXISTS;

    unsigned char* data = nullptr;
    uint32_t capacity = 0;
    result = ReadFontData(in, header.font_data_size, &data, &capacity);
    if (result != E_NONE)
        return result;
    uint32_t length = header.font_data_size;
    // Encryption was applied last, to the data as stored (compressed or not).
    if (header.flags & TTEMBED_XORENCRYPTDATA)
        for (uint32_t i = 0; i < length; ++i)
            data[i] ^= kXorKey;
    if (header.flags & TTEMBED_TTCOMPRESSED) {
        result = DecompressFontData(&data, &length, &capacity);
        if (result != E_NONE)
            return result;
    }
    if (rename && !RenameFont(KcUWideString(family.c_str(), family.size()), data, length,
                              capacity)) {
        std::free(data);
        return E_NAMECHANGEFAILED;
    }

    const KcPlatformFontServices* services = Services();
    DWORD faces = 0;
    HANDLE resource = services && services->add_font_mem_resource
                          ? services->add_font_mem_resource(data, length, nullptr, &faces)
                          : nullptr;
    std::free(data); // the memory font keeps its own copy
    if (!resource)
        return E_ADDFONTFAILED;
    KcT2EmbedReference* reference = new (std::nothrow) KcT2EmbedReference{resource};
    if (!reference) {
        services->remove_font_mem_resource(resource);
        return E_NOFREEMEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        References().insert(reference);
    }
    *font_reference = reference;
    return E_NONE;
}

} // namespace

#define KCT2EMBED_EXPORT extern "C" __attribute__((visibility("default")))

KCT2EMBED_EXPORT void KcT2EmbedAttach(const KcPlatformFontServices* services)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_services = services && services->size >= sizeof(KcPlatformFontServices) ? services : nullptr;
}

KCT2EMBED_EXPORT LONG TTGetEmbeddedFontInfo(ULONG flags, ULONG* privilege_status,
                                            ULONG privileges, ULONG* status,
                                            READEMBEDPROC read, LPVOID stream,
                                            TTLOADINFO* /*load_info*/)
{
    if (!read)
        return E_INPUTPARAMINVALID;
    try {
        KcT2EmbedReader in(read, stream);
        KcT2EmbedHeader header;
        const LONG result = ReadRequest(flags, privilege_status, privileges, status, in, &header);
        if (result != E_NONE)
            return result;
        if (!header.family_name.empty() && FontPresent(header.family_name, header.style_name))
            return E_FONTNAMEALREADYEXISTS;
        return E_NONE;
    } catch (...) {
        return E_NOFREEMEMORY;
    }
}

KCT2EMBED_EXPORT LONG TTLoadEmbeddedFont(HANDLE* font_reference, ULONG flags,
                                         ULONG* privilege_status, ULONG privileges, ULONG* status,
                                         READEMBEDPROC read, LPVOID stream,
                                         LPWSTR windows_family_name, LPSTR mac_family_name,
                                         TTLOADINFO* /*load_info*/)
{
    try {
        return LoadEmbeddedFont(font_reference, flags, privilege_status, privileges, status, read,
                                stream, windows_family_name, mac_family_name);
    } catch (...) {
        return E_NOFREEMEMORY;
    }
}

KCT2EMBED_EXPORT LONG TTDeleteEmbeddedFont(HANDLE font_reference, ULONG /*flags*/, ULONG* status)
{
    if (status)
        *status = 0;
    KcT2EmbedReference* reference = static_cast<KcT2EmbedReference*>(font_reference);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!font_reference || References().erase(reference) == 0)
            return E_FONTREFERENCEINVALID;
    }
    const KcPlatformFontServices* services = Services();
    if (services && services->remove_font_mem_resource)
        services->remove_font_mem_resource(reference->resource);
    delete reference;
    return E_NONE;
}
