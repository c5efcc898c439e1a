#include "kcplot/KcPlEmbeddedFont.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <cstring>
#include "kcplot/KcPlEmbeddedFontImp.h"
#include "KcPlFontRegistryLock.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlEmbeddedFont>;
template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlEmbeddedFont>;

namespace {
// Fonts of this content type were written before the identifier existed; their type is kept
// but never reaches the font data, so they are carried without being registered.
const char16_t* const kLegacyOpenTypeContentType = u"application/vnd.ms-opentype";


bool IsAcceptedFontType(const KcUString& type)
{
    return type == KcUString("T2Embed") || type == KcUString("OpenType") ||
           type == KcUString("ObfuscatedOpenType");
}
} // namespace

KCPL_NODE_DEFINE(KcPlEmbeddedFont, "KcPlEmbeddedFont", KcOglNode)

KcPlEmbeddedFontImp* KcPlEmbeddedFont::m_font_registry = nullptr;

// Destroying the registry removes every font it added from the system; a later LoadFont starts
// a new, empty one.
void KcPlEmbeddedFontEndRegistry()
{
    delete KcPlEmbeddedFont::m_font_registry;
    KcPlEmbeddedFont::m_font_registry = nullptr;
}

KcPlEmbeddedFont::~KcPlEmbeddedFont()
{
    ReleaseRegistration();
}

void KcPlEmbeddedFont::ReleaseRegistration()
{
    // Text drawn with the sub font name holds this node through its font style, so the name
    // stays valid for as long as any text uses it. Nodes of other threads' documents register
    // and release through the same registry.
    std::lock_guard<std::recursive_mutex> lock(KcPlFontRegistryMutex());
    if (m_font_registry)
        m_font_registry->ReleaseFonts(&m_font_data);
}

void KcPlEmbeddedFont::SetFontType(const KcUString& type)
{
    if (!IsAcceptedFontType(type))
        return;
    m_font_type = type;
    m_font_data.SetFontType(type);
    m_digest = 0;
}

void KcPlEmbeddedFont::SetBuffer(const unsigned char* bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    m_font_data.Clear();
    m_font_data.Set(bytes, static_cast<unsigned int>(count));
    m_digest = 0;
}

void KcPlEmbeddedFont::SetIdentifier(const wchar_t* identifier)
{
    m_identifier = KcUWideString(identifier);
    m_font_data.SetIdentifier(m_identifier);
}

void KcPlEmbeddedFont::SetCanoncialName(const wchar_t* name)
{
    m_canonical_name = KcUWideString(name);
}

void KcPlEmbeddedFont::SetLogFontName(const wchar_t* name)
{
    m_log_font_name = KcUWideString(name);
}

void KcPlEmbeddedFont::LoadFont()
{
    // Fonts of documents on other threads go through the same registry.
    std::lock_guard<std::recursive_mutex> lock(KcPlFontRegistryMutex());
    if (!m_font_registry) {
        // Without memory for the registry nothing is registered now; the next call tries again.
        m_font_registry = new KcPlEmbeddedFontImp();
        if (!m_font_registry)
            return;
        m_font_registry->ReserveLists();
    }
    if (!m_sub_font_name.IsEmpty())
        return;
    m_font_registry->SetFontMemoryFile(&m_font_data);
    // Success shows as a sub font name; the result adds nothing to that.
    m_font_registry->AddFont(m_request_type, static_cast<unsigned char>(m_privilege & 0xFF),
                             static_cast<unsigned char>(m_character_set_type & 0xFF),
                             m_canonical_name.GetString(), m_log_font_name.GetString(),
                             m_sub_font_name, false);
    m_refusal = m_sub_font_name.IsEmpty() ? m_font_registry->m_refusal : KcUString();
    // The registry keeps no pointer into a node it may outlive.
    m_font_registry->SetFontMemoryFile(nullptr);
}

uint64_t KcPlEmbeddedFont::GetDataDigest() const
{
    if (m_digest != 0)
        return m_digest;
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](const unsigned char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            hash ^= bytes[i];
            hash *= 0x100000001b3ull;
        }
    };
    const std::string& type = m_font_type.Std();
    mix(reinterpret_cast<const unsigned char*>(type.data()), type.size() + 1);
    mix(static_cast<const unsigned char*>(m_font_data.GetDataPtr()), m_font_data.GetSize());
    m_digest = hash != 0 ? hash : 1;
    return m_digest;
}

bool KcPlEmbeddedFont::GetEmbeddedStyle(int* weight, bool* italic) const
{
    // The Embedded OpenType header: Italic (a byte) at 27, Weight (32 bits, little-endian)
    // at 28.
    if (m_font_type != KcUString("T2Embed") || m_font_data.GetSize() < 32 || !weight || !italic)
        return false;
    const unsigned char* header = static_cast<const unsigned char*>(m_font_data.GetDataPtr());
    const uint32_t stated = static_cast<uint32_t>(header[28]) |
                            static_cast<uint32_t>(header[29]) << 8 |
                            static_cast<uint32_t>(header[30]) << 16 |
                            static_cast<uint32_t>(header[31]) << 24;
    if (stated < 1 || stated > 1000)
        return false;
    *weight = static_cast<int>(stated);
    *italic = header[27] != 0;
    return true;
}

const KcUWideString& KcPlEmbeddedFont::GetSubFontName()
{
    LoadFont();
    return m_sub_font_name;
}

bool KcPlEmbeddedFont::operator==(const KcPlEmbeddedFont& other) const
{
    return EqualsImpl(&other) != 0;
}

// The font file's bytes come first; reading them drops the registration, which goes with the
// bytes. The type and identifier are handed to the font data once read, in the layout's order:
// before 219 a content type precedes the font type and there is no identifier.
template <class Archive, class... Self>
void KcPlEmbeddedFont::Persist(Archive& a, Self&... s)
{
    struct BytesPart {
        static void Write(KcUWriteStream* stream, const KcPlEmbeddedFont& font)
        {
            const uint32_t size = font.m_font_data.GetSize();
            stream->WriteNat32(size);
            stream->WriteNat8Array(static_cast<const uint8_t*>(font.m_font_data.GetDataPtr()),
                                   size);
        }
        static void Read(KcUReadStream* stream, KcPlEmbeddedFont& font)
        {
            font.ReleaseRegistration();
            font.m_font_data.Clear();
            font.m_sub_font_name = KcUWideString();
            font.m_refusal = KcUString();
            font.m_digest = 0;
            // The count is checked against the bytes left before anything is allocated.
            const uint32_t size = stream->ReadCount(1);
            if (size > 0) {
                uint8_t* bytes = static_cast<uint8_t*>(KcUMemory::Alloc(size, 1));
                if (!bytes) {
                    stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
                } else {
                    stream->ReadNat8Array(bytes, size);
                    if (!stream->IsError() && font.m_font_data.Set(bytes, size) != 0)
                        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
                    KcUMemory::Dealloc(bytes, size, 1);
                }
            }
            if (stream->IsError())
                font.m_font_data.Clear();
        }
        static bool Equal(const KcPlEmbeddedFont& a, const KcPlEmbeddedFont& b)
        {
            const unsigned int size = a.m_font_data.GetSize();
            if (size != b.m_font_data.GetSize())
                return false;
            return size == 0 || std::memcmp(a.m_font_data.GetDataPtr(),
                                            b.m_font_data.GetDataPtr(), size) == 0;
        }
        static int Rows() { return 2; }
    };
    struct TypePart {
        static void Write(KcUWriteStream* stream, const KcPlEmbeddedFont& font)
        {
            stream->WriteString(font.m_font_type);
            stream->WriteWideString(font.m_identifier);
        }
        static void Read(KcUReadStream* stream, KcPlEmbeddedFont& font)
        {
            stream->ReadString(font.m_font_type);
            stream->ReadWideString(font.m_identifier);
            font.m_font_data.SetFontType(font.m_font_type);
            font.m_font_data.SetIdentifier(font.m_identifier);
        }
        static bool Equal(const KcPlEmbeddedFont& a, const KcPlEmbeddedFont& b)
        {
            return a.m_font_type == b.m_font_type && a.m_identifier == b.m_identifier;
        }
        static int Rows() { return 2; }
    };
    // A font of the legacy OpenType content type keeps its font type but is never registered.
    struct LegacyTypePart {
        static void Write(KcUWriteStream*, const KcPlEmbeddedFont&) {}
        static void Read(KcUReadStream* stream, KcPlEmbeddedFont& font)
        {
            KcUWideString content_type;
            stream->ReadWideString(content_type);
            stream->ReadString(font.m_font_type);
            font.m_identifier = KcUWideString();
            font.m_font_data.SetIdentifier(font.m_identifier);
            font.m_font_data.SetFontType(content_type != KcUWideString(kLegacyOpenTypeContentType)
                                             ? font.m_font_type
                                             : KcUString());
        }
        static bool Equal(const KcPlEmbeddedFont&, const KcPlEmbeddedFont&) { return true; }
        static int Rows() { return 2; }
    };
    a.Custom("byte count", BytesPart(), s...);
    constexpr uint32_t kIdentifier = KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER;
    a.Custom(KcPlField("content type").Before(kIdentifier), LegacyTypePart(), s...);
    a.Custom(KcPlField("font type").Since(kIdentifier), TypePart(), s...);
    a.Nat32("request type", s.m_request_type...);
    a.WideString("canonical name", s.m_canonical_name...);
    a.WideString("log font name", s.m_log_font_name...);
    a.Enum("privilege", s.m_privilege...);
    a.Enum("character set type", s.m_character_set_type...);
}

KCPL_FIELDS_DEFINE(KcPlEmbeddedFont, KcOglNode)
