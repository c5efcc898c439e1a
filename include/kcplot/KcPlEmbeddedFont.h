#pragma once
#include <cstdint>
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlMemoryFile.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUString.h"

class KcPlEmbeddedFontImp;

// The embedding privilege a document gives its font. It restricts what the system's
// font-embedding library may do with a "T2Embed" font; other values count as the library's
// default. A node's privilege is NO_EMBEDDING unless set, as a document that states none
// means it: the embedding library then refuses every "T2Embed" font (the refusal is logged
// with the privilege that caused it, and GetRegistrationRefusal tells it). A reader sets the
// privilege its document gives; a host that makes fonts itself sets the one it means. The
// "OpenType" and "ObfuscatedOpenType" routes do not look at it.
enum KtPlotEmbeddedFontPrivilege : int {
    KT_PLOT_EMBEDDED_FONT_PRIVILEGE_PREVIEW_PRINT = 1,
    KT_PLOT_EMBEDDED_FONT_PRIVILEGE_EDITABLE = 2,
    KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE = 3,
    KT_PLOT_EMBEDDED_FONT_PRIVILEGE_NO_EMBEDDING = 4,
    KT_PLOT_EMBEDDED_FONT_PRIVILEGE_DEFAULT = KT_PLOT_EMBEDDED_FONT_PRIVILEGE_NO_EMBEDDING
};

// The character code of an embedded font, as its document states it. Carried and persisted;
// registration does not use it.
enum KtPlotEmbeddedFontCharacterCode : int {
    KT_PLOT_EMBEDDED_FONT_CHARACTER_CODE_DEFAULT = 1
};

// A font carried inside a document: the font file's bytes and kind, the identifier that came
// with them, the names the document refers to it by, and its embedding privilege.
//
// Font styles hold the node as a shared child. The first time a style asks for its typeface
// the font is registered with the system through the process-wide font registry
// (KcPlEmbeddedFontImp), and the face name it was registered under, the sub font name, is the
// name text is drawn with. Registration that produced no name is tried again on each request.
// Registrations outlive the node: they stay with the registry until it is cleared or
// destroyed, which the last termination of this class does.
//
// The font kinds accepted (docs/fonts.md tells the routes, limits and log messages):
//   "T2Embed"             an Embedded OpenType stream (the Windows font-embedding format)
//   "OpenType"            a plain OpenType or TrueType file, or a collection of them (every
//                         face is registered; text draws with the face the canonical name
//                         names, else the first)
//   "ObfuscatedOpenType"  the same, obfuscated by the XPS scheme; the identifier holds the key:
//                         a part name ("/Documents/1/Resources/Fonts/{GUID}.odttf") the GUID
//                         of its last segment, any other text its first 32 hexadecimal digits
class KCPLOT_API KcPlEmbeddedFont : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlEmbeddedFont);

public:
    KcPlEmbeddedFont() {}

    // Takes exactly "T2Embed", "OpenType" or "ObfuscatedOpenType"; anything else is ignored.
    void SetFontType(const KcUString& type);
    const KcUString& GetFontType() const { return m_font_type; }

    // Replaces the font's bytes with a copy of count bytes (read from the start again); a null
    // pointer or a count below 1 leaves the previous bytes in place. When the copy cannot be
    // allocated the font is left without bytes.
    void SetBuffer(const unsigned char* bytes, int count);
    // The bytes, their kind and identifier as registration reads them.
    const KcPlMemoryFile& GetFontData() const { return m_font_data; }
    // A 64-bit digest (FNV-1a) of the type and bytes, never 0, made once per data: fonts of
    // equal data have equal digests, so a renderer can share one face among the documents
    // that carry the same font.
    uint64_t GetDataDigest() const;

    // Null stores an empty identifier.
    void SetIdentifier(const wchar_t* identifier);
    const KcUWideString& GetIdentifier() const { return m_identifier; }

    void SetRequestType(unsigned int type) { m_request_type = type; }
    unsigned int GetRequestType() const { return m_request_type; }

    // The document's privilege; NO_EMBEDDING (4) until set, which refuses "T2Embed" fonts.
    void SetPrivilege(KtPlotEmbeddedFontPrivilege privilege) { m_privilege = privilege; }
    KtPlotEmbeddedFontPrivilege GetPrivilege() const { return m_privilege; }

    void SetCharacterSetType(KtPlotEmbeddedFontCharacterCode type) { m_character_set_type = type; }
    KtPlotEmbeddedFontCharacterCode GetCharacterSetType() const { return m_character_set_type; }

    // The face name the document refers to the font by. A leading "@" (a vertical font) is
    // kept in front of the registered name of an OpenType font.
    void SetCanoncialName(const wchar_t* name);
    const KcUWideString& GetCanonicalName() const { return m_canonical_name; }

    // The alternative face name, used when the canonical name is too long for a face name.
    void SetLogFontName(const wchar_t* name);
    const KcUWideString& GetLogFontName() const { return m_log_font_name; }

    // Registers the font with the system unless it already has a sub font name; creates the
    // process-wide registry on first use. Failure shows as an empty sub font name.
    void LoadFont();
    // LoadFont, then the face name the font was registered under (empty when none).
    const KcUWideString& GetSubFontName();
    // The sub font name as it stands, without trying to register.
    const KcUWideString& PeekSubFontName() const { return m_sub_font_name; }
    // Why the last registration gave no sub font name (the registry's own words, as it also
    // logs them: the refusal by the embedding privilege, a damaged font, a missing key, ...);
    // empty when the font is registered or registration was not tried yet.
    const KcUString& GetRegistrationRefusal() const { return m_refusal; }
    // The style an Embedded OpenType ("T2Embed") font states in its header: its weight (1 to
    // 1000) and whether it is italic. A font loaded under its own names shares its family
    // name with the family's other styles; text in it is drawn with the face of this style.
    // False, with nothing changed, for other kinds and for a header too short or stating no
    // weight.
    bool GetEmbeddedStyle(int* weight, bool* italic) const;

    // Type, request type, names, privilege, character set type, identifier and bytes; the sub
    // font name is not compared.
    bool operator==(const KcPlEmbeddedFont& other) const;
    bool operator!=(const KcPlEmbeddedFont& other) const { return !(*this == other); }

    // The process-wide registry, or null before the first LoadFont (and after the last
    // termination, which destroys it together with every font it added).
    static KcPlEmbeddedFontImp* GetFontRegistry() { return m_font_registry; }

protected:
    // Removes the font's registration from the system.
    ~KcPlEmbeddedFont() override;
    int EqualsImpl(const KcOglNode* other) const override;
    // Nat32 byte count and the bytes as a Nat8 array, type as String, identifier as
    // WideString, request type as Nat32, canonical and log font names as WideStrings,
    // privilege and character set type as Enums. The sub font name is not persisted.
    void WriteContents(KcUWriteStream* stream) const override;
    // Before version 219 a content type (WideString) precedes the type and there is no
    // identifier.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlEmbeddedFont(const KcPlEmbeddedFont&) = delete;
    KcPlEmbeddedFont& operator=(const KcPlEmbeddedFont&) = delete;
    // Removes what the registry added for this node's font data.
    void ReleaseRegistration();

    KcPlMemoryFile m_font_data;
    KcUString m_font_type;
    KcUWideString m_identifier;
    unsigned int m_request_type = 0;
    KcUWideString m_canonical_name;
    KcUWideString m_log_font_name;
    KtPlotEmbeddedFontPrivilege m_privilege = KT_PLOT_EMBEDDED_FONT_PRIVILEGE_DEFAULT;
    KtPlotEmbeddedFontCharacterCode m_character_set_type =
        KT_PLOT_EMBEDDED_FONT_CHARACTER_CODE_DEFAULT;
    KcUWideString m_sub_font_name;
    KcUString m_refusal; // not persisted, like the sub font name
    mutable uint64_t m_digest = 0; // 0: not made yet

    static KcPlEmbeddedFontImp* m_font_registry;
    // The library's last end destroys the registry.
    friend void KcPlEmbeddedFontEndRegistry();

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlEmbeddedFont>;
KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlEmbeddedFont>;
