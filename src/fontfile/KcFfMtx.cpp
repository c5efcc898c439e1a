#include "KcFfMtx.h"
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

// The decoder follows the published MTX format. Where the format leaves the TrueType encoding of
// a rebuilt glyph open (flag repeats, push instruction forms) the choices are those of Debian's
// libeot, so that both make the same bytes of the same data: each flag written once, coordinates
// as short forms whenever they fit, pushes in runs of one kind of at most 255 values.

namespace {

// Makes room for count more bytes, growing geometrically but never past limit (which the caller
// has checked size + count against), so that a buffer's capacity stays within its limit too.
void Grow(std::vector<unsigned char>& v, size_t count, size_t limit)
{
    const size_t needed = v.size() + count;
    if (needed <= v.capacity())
        return;
    v.reserve(std::max(needed, std::min(limit, 2 * v.capacity())));
}

// ---- LZCOMP ---------------------------------------------------------------------------------

// Bits of one block, most significant first.
class KcFfBitReader {
public:
    KcFfBitReader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    // False once the block has no more bits.
    bool Bit(unsigned* bit)
    {
        if (m_left == 0) {
            if (m_at >= m_size)
                return false;
            m_byte = m_data[m_at++];
            m_left = 8;
        }
        --m_left;
        *bit = (m_byte >> m_left) & 1u;
        return true;
    }
    bool Value(unsigned bits, uint32_t* value)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < bits; ++i) {
            unsigned bit = 0;
            if (!Bit(&bit))
                return false;
            v = v << 1 | bit;
        }
        *value = v;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_at = 0;
    unsigned m_byte = 0;
    unsigned m_left = 0;
};

// The adaptive Huffman coder of LZCOMP: a sibling-ordered tree over `range` symbols whose
// weights start from a fixed model and follow every symbol read. The tree lives in an array,
// root at 1; the leaves of symbol s start at range + s.
class KcFfAdaptiveHuffman {
public:
    explicit KcFfAdaptiveHuffman(int range) : m_tree(2 * size_t(range)), m_index(size_t(range))
    {
        // A sentinel below the root: no weight equals it, so the search for equal weights
        // stops at the root at the latest.
        m_tree[0].weight = -1;
        for (int i = 2; i < 2 * range; ++i) {
            m_tree[i].up = i / 2;
            m_tree[i].weight = 1;
        }
        for (int i = 1; i < range; ++i) {
            m_tree[i].left = 2 * i;
            m_tree[i].right = 2 * i + 1;
        }
        for (int i = 0; i < range; ++i) {
            m_tree[i].code = -1;
            m_tree[range + i].code = i;
            m_tree[range + i].left = m_tree[range + i].right = -1;
            m_index[i] = range + i;
        }
        for (int i = range - 1; i >= 1; --i)
            m_tree[i].weight = m_tree[m_tree[i].left].weight + m_tree[m_tree[i].right].weight;
        if (range > 256 && range < 512) {
            // The symbol coder: the first copy items and the one-byte copies start likelier.
            Update(m_index[256]);
            Update(m_index[257]);
            for (int i = 0; i < 12; ++i)
                Update(m_index[range - 3]);
            for (int i = 0; i < 6; ++i)
                Update(m_index[range - 2]);
        } else {
            for (int round = 0; round < 2; ++round)
                for (int i = 0; i < range; ++i)
                    Update(m_index[i]);
        }
    }

    // False when the block ends inside the symbol's code.
    bool Read(KcFfBitReader& in, int* symbol)
    {
        int a = kRoot;
        do {
            unsigned bit = 0;
            if (!in.Bit(&bit))
                return false;
            a = bit ? m_tree[a].right : m_tree[a].left;
        } while (m_tree[a].code < 0);
        *symbol = m_tree[a].code;
        Update(a);
        return true;
    }

private:
    static constexpr int kRoot = 1;
    struct Node {
        int up = 0, left = 0, right = 0, code = -1;
        int64_t weight = 0;
    };

    void Swap(int a, int b)
    {
        const int up_a = m_tree[a].up, up_b = m_tree[b].up;
        std::swap(m_tree[a], m_tree[b]);
        m_tree[a].up = up_a;
        m_tree[b].up = up_b;
        for (int n : {a, b}) {
            if (m_tree[n].code < 0) {
                m_tree[m_tree[n].left].up = n;
                m_tree[m_tree[n].right].up = n;
            } else {
                m_index[m_tree[n].code] = n;
            }
        }
    }
    // One more count for the node and its ancestors, each first moved to the front of the
    // nodes of its weight so that the weights stay in order.
    void Update(int a)
    {
        for (; a != kRoot; a = m_tree[a].up) {
            const int64_t weight = m_tree[a].weight;
            int b = a - 1;
            if (m_tree[b].weight == weight) {
                do
                    --b;
                while (m_tree[b].weight == weight);
                ++b;
                if (b > kRoot) {
                    Swap(a, b);
                    a = b;
                }
            }
            m_tree[a].weight = weight + 1;
        }
        ++m_tree[kRoot].weight;
    }

    std::vector<Node> m_tree;
    std::vector<int> m_index;
};

// Copies may reach into this preset history: the pairs (k, j) for k < 32, j < 96, then every
// byte value four times.
constexpr size_t kPreloadSize = 2 * 32 * 96 + 4 * 256;
constexpr uint32_t kMinLength = 2;
constexpr uint32_t kLongDistance = 512; // copies this far are one byte longer than coded

void Preload(unsigned char* at)
{
    size_t i = 0;
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 96; ++j) {
            at[i++] = static_cast<unsigned char>(k);
            at[i++] = static_cast<unsigned char>(j);
        }
    for (int j = 0; j < 256; ++j)
        for (int n = 0; n < 4; ++n)
            at[i++] = static_cast<unsigned char>(j);
}

// Undoes the run-length stage: the first byte is the escape; escape 0 is the escape byte
// itself, escape n b is n times b.
KtFfMtxResult RunLengthDecode(const unsigned char* in, size_t size, size_t limit,
                              std::vector<unsigned char>& out)
{
    if (size == 0)
        return KC_MTX_OK;
    const unsigned char escape = in[0];
    for (size_t i = 1; i < size;) {
        const unsigned char c = in[i++];
        if (c != escape) {
            if (out.size() >= limit)
                return KC_MTX_TOO_LARGE;
            Grow(out, 1, limit);
            out.push_back(c);
            continue;
        }
        if (i >= size)
            return KC_MTX_MALFORMED;
        const unsigned count = in[i++];
        if (count == 0) {
            if (out.size() >= limit)
                return KC_MTX_TOO_LARGE;
            Grow(out, 1, limit);
            out.push_back(escape);
            continue;
        }
        if (i >= size)
            return KC_MTX_MALFORMED;
        if (limit - out.size() < count)
            return KC_MTX_TOO_LARGE;
        Grow(out, count, limit);
        out.insert(out.end(), count, in[i++]);
    }
    return KC_MTX_OK;
}

// ---- CTF ------------------------------------------------------------------------------------

// A checked reader over one decompressed block.
class KcFfReader {
public:
    KcFfReader(const std::vector<unsigned char>& data) : m_data(data.data()), m_size(data.size()) {}
    size_t Position() const { return m_at; }
    size_t Left() const { return m_size - m_at; }
    bool Seek(size_t at)
    {
        if (at > m_size)
            return false;
        m_at = at;
        return true;
    }
    bool U8(uint8_t* v)
    {
        if (m_at >= m_size)
            return false;
        *v = m_data[m_at++];
        return true;
    }
    bool Peek(uint8_t* v) const
    {
        if (m_at >= m_size)
            return false;
        *v = m_data[m_at];
        return true;
    }
    bool U16(uint16_t* v)
    {
        if (Left() < 2)
            return false;
        *v = static_cast<uint16_t>(m_data[m_at] << 8 | m_data[m_at + 1]);
        m_at += 2;
        return true;
    }
    bool S16(int16_t* v)
    {
        uint16_t u = 0;
        if (!U16(&u))
            return false;
        *v = static_cast<int16_t>(u);
        return true;
    }
    bool U32(uint32_t* v)
    {
        uint16_t hi = 0, lo = 0;
        if (!U16(&hi) || !U16(&lo))
            return false;
        *v = static_cast<uint32_t>(hi) << 16 | lo;
        return true;
    }
    // The next count bytes; false when fewer are left.
    bool Take(size_t count, const unsigned char** at)
    {
        if (Left() < count)
            return false;
        *at = m_data + m_at;
        m_at += count;
        return true;
    }
    // 255UShort: 253 a word follows, 255 253 + a byte, 254 506 + a byte, else the byte.
    bool U255(uint16_t* v)
    {
        uint8_t code = 0, b = 0;
        if (!U8(&code))
            return false;
        switch (code) {
        case 253:
            return U16(v);
        case 255:
            if (!U8(&b))
                return false;
            *v = static_cast<uint16_t>(253 + b);
            return true;
        case 254:
            if (!U8(&b))
                return false;
            *v = static_cast<uint16_t>(506 + b);
            return true;
        default:
            *v = code;
            return true;
        }
    }
    // 255Short: 253 a word follows, 250 flips the sign of what follows, 255 250 + a byte,
    // 254 500 + a byte, else the byte.
    bool S255(int16_t* v)
    {
        uint8_t code = 0, b = 0;
        if (!U8(&code))
            return false;
        if (code == 253)
            return S16(v);
        int sign = 1;
        if (code == 250) {
            sign = -1;
            if (!U8(&code))
                return false;
        }
        int value = code;
        if (code == 255 || code == 254) {
            if (!U8(&b))
                return false;
            value = (code == 255 ? 250 : 500) + b;
        }
        *v = static_cast<int16_t>(sign * value);
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The output font's bytes, which may not grow past the limit.
class KcFfWriter {
public:
    KcFfWriter(std::vector<unsigned char>& out, size_t limit) : m_out(out), m_limit(limit) {}
    size_t Size() const { return m_out.size(); }
    bool Room(size_t count) const { return count <= m_limit - std::min(m_limit, m_out.size()) && m_out.size() <= m_limit; }
    bool Bytes(const unsigned char* data, size_t count)
    {
        if (!Room(count))
            return false;
        Grow(m_out, count, m_limit);
        m_out.insert(m_out.end(), data, data + count);
        return true;
    }
    bool U8(unsigned value)
    {
        const unsigned char b = static_cast<unsigned char>(value);
        return Bytes(&b, 1);
    }
    bool U16(unsigned value)
    {
        const unsigned char b[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
        return Bytes(b, 2);
    }
    bool U32(uint32_t value)
    {
        return U16(value >> 16) && U16(value & 0xFFFF);
    }
    void PutU16(size_t at, unsigned value)
    {
        m_out[at] = static_cast<unsigned char>(value >> 8);
        m_out[at + 1] = static_cast<unsigned char>(value);
    }
    void PutU32(size_t at, uint32_t value)
    {
        PutU16(at, value >> 16);
        PutU16(at + 2, value & 0xFFFF);
    }

private:
    std::vector<unsigned char>& m_out;
    size_t m_limit;
};

// The triplet encoding of a point's coordinates: the flag's low seven bits pick how many bytes
// follow, how many bits each coordinate takes, what is added to each and their signs.
struct KcFfTriplet {
    uint8_t bytes; // including the flag
    uint8_t x_bits, y_bits;
    uint16_t dx, dy;
    int8_t x_sign, y_sign;
};

std::array<KcFfTriplet, 128> MakeTriplets()
{
    std::array<KcFfTriplet, 128> t{};
    int i = 0;
    // 0-9: y only, 8 bits, in steps of 256; 10-19: x only.
    for (int axis = 0; axis < 2; ++axis)
        for (int step = 0; step < 5; ++step)
            for (int sign = -1; sign <= 1; sign += 2) {
                const uint16_t delta = static_cast<uint16_t>(256 * step);
                t[i++] = axis == 0 ? KcFfTriplet{2, 0, 8, 0, delta, 0, int8_t(sign)}
                                   : KcFfTriplet{2, 8, 0, delta, 0, int8_t(sign), 0};
            }
    // 20-83: 4 bits each, offsets 1, 17, 33, 49.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int s = 0; s < 4; ++s)
                t[i++] = {2, 4, 4, uint16_t(1 + 16 * x), uint16_t(1 + 16 * y),
                          int8_t(s & 1 ? 1 : -1), int8_t(s & 2 ? 1 : -1)};
    // 84-119: 8 bits each, offsets 1, 257, 513.
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int s = 0; s < 4; ++s)
                t[i++] = {3, 8, 8, uint16_t(1 + 256 * x), uint16_t(1 + 256 * y),
                          int8_t(s & 1 ? 1 : -1), int8_t(s & 2 ? 1 : -1)};
    // 120-123: 12 bits each; 124-127: 16 bits each.
    for (int wide = 0; wide < 2; ++wide)
        for (int s = 0; s < 4; ++s)
            t[i++] = {uint8_t(wide ? 5 : 4), uint8_t(wide ? 16 : 12), uint8_t(wide ? 16 : 12), 0,
                      0, int8_t(s & 1 ? 1 : -1), int8_t(s & 2 ? 1 : -1)};
    return t;
}

const std::array<KcFfTriplet, 128>& Triplets()
{
    static const std::array<KcFfTriplet, 128> triplets = MakeTriplets();
    return triplets;
}

int16_t Wrap16(int64_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF));
}

// Rebuilds the glyph program: the push values (from the push block, with the hop codes that
// repeat a value two back) become push instructions, then the rest of the code follows.
class KcFfGlyphRebuilder {
public:
    KcFfGlyphRebuilder(KcFfReader& ctf, KcFfReader& push, KcFfReader& code, KcFfWriter& out)
        : m_ctf(ctf), m_push(push), m_code(code), m_out(out)
    {
    }

    KtFfMtxResult Glyph()
    {
        int16_t contours = 0;
        if (!m_ctf.S16(&contours))
            return KC_MTX_MALFORMED;
        if (contours < 0)
            return Composite();
        bool explicit_box = false;
        int16_t box[4] = {0, 0, 0, 0};
        if (contours == 0x7FFF) {
            explicit_box = true;
            if (!m_ctf.S16(&contours) || contours < 0)
                return KC_MTX_MALFORMED;
            for (int16_t& v : box)
                if (!m_ctf.S16(&v))
                    return KC_MTX_MALFORMED;
        }
        return contours == 0 ? KC_MTX_OK : Simple(contours, explicit_box, box);
    }

private:
    KtFfMtxResult Simple(int16_t contours, bool explicit_box, const int16_t* box)
    {
        if (!m_out.U16(static_cast<uint16_t>(contours)))
            return KC_MTX_TOO_LARGE;
        const size_t box_at = m_out.Size();
        for (int i = 0; i < 4; ++i)
            if (!m_out.U16(static_cast<uint16_t>(box[i])))
                return KC_MTX_TOO_LARGE;
        // Point counts: the first contour's end point, then each contour's points.
        uint32_t points = 0;
        for (int i = 0; i < contours; ++i) {
            uint16_t n = 0;
            if (!m_ctf.U255(&n))
                return KC_MTX_MALFORMED;
            points += i == 0 ? uint32_t(n) + 1 : n;
            if (points > 0xFFFF)
                return KC_MTX_MALFORMED; // end points are 16-bit
            if (!m_out.U16(points - 1))
                return KC_MTX_TOO_LARGE;
        }
        // A flag byte per point, then the coordinate bytes its triplet needs.
        const unsigned char* flags = nullptr;
        if (!m_ctf.Take(points, &flags))
            return KC_MTX_MALFORMED;
        m_x.resize(points);
        m_y.resize(points);
        int16_t x_min = INT16_MAX, y_min = INT16_MAX, x_max = INT16_MIN, y_max = INT16_MIN;
        int64_t x = 0, y = 0;
        for (uint32_t i = 0; i < points; ++i) {
            const KcFfTriplet& t = Triplets()[flags[i] & 0x7F];
            const unsigned char* extra = nullptr;
            if (!m_ctf.Take(t.bytes - 1u, &extra))
                return KC_MTX_MALFORMED;
            uint32_t bits = 0;
            for (int b = 0; b < t.bytes - 1; ++b)
                bits = bits << 8 | extra[b];
            const uint32_t dy = t.y_bits ? bits & ((1u << t.y_bits) - 1) : 0;
            const uint32_t dx = t.x_bits ? (bits >> t.y_bits) & ((1u << t.x_bits) - 1) : 0;
            m_x[i] = Wrap16(int64_t(t.x_sign) * (int64_t(dx) + t.dx));
            m_y[i] = Wrap16(int64_t(t.y_sign) * (int64_t(dy) + t.dy));
            x += m_x[i];
            y += m_y[i];
            x_min = std::min(x_min, Wrap16(x));
            x_max = std::max(x_max, Wrap16(x));
            y_min = std::min(y_min, Wrap16(y));
            y_max = std::max(y_max, Wrap16(y));
        }
        if (!explicit_box) {
            m_out.PutU16(box_at, static_cast<uint16_t>(x_min));
            m_out.PutU16(box_at + 2, static_cast<uint16_t>(y_min));
            m_out.PutU16(box_at + 4, static_cast<uint16_t>(x_max));
            m_out.PutU16(box_at + 6, static_cast<uint16_t>(y_max));
        }
        const KtFfMtxResult program = Program();
        if (program != KC_MTX_OK)
            return program;
        for (uint32_t i = 0; i < points; ++i)
            if (!m_out.U8(Flag(m_x[i], !(flags[i] & 0x80), i == 0, 0x02, 0x10) |
                          Flag(m_y[i], false, i == 0, 0x04, 0x20)))
                return KC_MTX_TOO_LARGE;
        for (const std::vector<int16_t>* axis : {&m_x, &m_y})
            for (uint32_t i = 0; i < points; ++i)
                if (!Coordinate((*axis)[i], i == 0))
                    return KC_MTX_TOO_LARGE;
        return KC_MTX_OK;
    }

    // A coordinate's flag bits: the same as before (delta 0, not the first point), a short
    // (one byte, the sign in the same bit), or a word.
    static unsigned Flag(int16_t delta, bool on_curve, bool first, unsigned short_bit,
                         unsigned same_bit)
    {
        unsigned flag = on_curve ? 0x01 : 0;
        if (!first && delta == 0)
            flag |= same_bit;
        else if (delta > -256 && delta < 0)
            flag |= short_bit;
        else if (delta >= 0 && delta < 256)
            flag |= short_bit | same_bit;
        return flag;
    }
    bool Coordinate(int16_t delta, bool first)
    {
        if (!first && delta == 0)
            return true;
        if (delta > -256 && delta < 256)
            return m_out.U8(static_cast<unsigned>(delta < 0 ? -delta : delta));
        return m_out.U16(static_cast<uint16_t>(delta));
    }

    KtFfMtxResult Composite()
    {
        if (!m_out.U16(0xFFFF))
            return KC_MTX_TOO_LARGE;
        const unsigned char* box = nullptr;
        if (!m_ctf.Take(8, &box))
            return KC_MTX_MALFORMED;
        if (!m_out.Bytes(box, 8))
            return KC_MTX_TOO_LARGE;
        constexpr uint16_t kArgsWords = 0x1, kScale = 0x8, kMore = 0x20, kXYScale = 0x40,
                           kTwoByTwo = 0x80, kInstructions = 0x100;
        uint16_t flags = 0;
        do {
            if (!m_ctf.U16(&flags))
                return KC_MTX_MALFORMED;
            const size_t transform = flags & kTwoByTwo ? 8 : flags & kXYScale ? 4 : flags & kScale ? 2 : 0;
            const size_t rest = 2 + (flags & kArgsWords ? 4 : 2) + transform;
            const unsigned char* component = nullptr;
            if (!m_ctf.Take(rest, &component))
                return KC_MTX_MALFORMED;
            if (!m_out.U16(flags) || !m_out.Bytes(component, rest))
                return KC_MTX_TOO_LARGE;
        } while (flags & kMore);
        return flags & kInstructions ? Program() : KC_MTX_OK;
    }

    // The instruction length and the instructions: push instructions for the glyph's push
    // values, then its code.
    KtFfMtxResult Program()
    {
        const size_t length_at = m_out.Size();
        if (!m_out.U16(0))
            return KC_MTX_TOO_LARGE;
        uint16_t count = 0;
        if (!m_ctf.U255(&count))
            return KC_MTX_MALFORMED;
        const KtFfMtxResult pushes = Pushes(count);
        if (pushes != KC_MTX_OK)
            return pushes;
        uint16_t code_size = 0;
        if (!m_ctf.U255(&code_size))
            return KC_MTX_MALFORMED;
        const unsigned char* code = nullptr;
        if (!m_code.Take(code_size, &code))
            return KC_MTX_MALFORMED;
        if (!m_out.Bytes(code, code_size))
            return KC_MTX_TOO_LARGE;
        const size_t length = m_out.Size() - length_at - 2;
        if (length > 0xFFFF)
            return KC_MTX_MALFORMED; // the instruction length is 16-bit
        m_out.PutU16(length_at, static_cast<unsigned>(length));
        return KC_MTX_OK;
    }

    KtFfMtxResult Pushes(uint32_t count)
    {
        m_values.clear();
        m_run = 0;
        m_run_bytes = true;
        uint32_t left = count;
        while (left > 0) {
            uint8_t code = 0;
            if (!m_push.Peek(&code))
                return KC_MTX_MALFORMED;
            if (code == 0xFB || code == 0xFC) {
                // A B hop C gives A B A C A; a second hop value D gives A B A C A D A.
                const uint32_t n = code == 0xFB ? 3 : 5;
                if (left < n || m_values.size() < 2)
                    return KC_MTX_MALFORMED;
                left -= n;
                m_push.U8(&code);
                const int16_t a = m_values[m_values.size() - 2];
                for (uint32_t k = 0; k < n / 2; ++k) {
                    int16_t v = 0;
                    if (!m_push.S255(&v))
                        return KC_MTX_MALFORMED;
                    if (!Put(a) || !Put(v))
                        return KC_MTX_TOO_LARGE;
                }
                if (!Put(a))
                    return KC_MTX_TOO_LARGE;
            } else {
                int16_t v = 0;
                if (!m_push.S255(&v))
                    return KC_MTX_MALFORMED;
                if (!Put(v))
                    return KC_MTX_TOO_LARGE;
                --left;
            }
        }
        return Flush() ? KC_MTX_OK : KC_MTX_TOO_LARGE;
    }
    bool Put(int16_t v)
    {
        const bool byte = v >= 0 && v < 256;
        if (byte != m_run_bytes || m_run == 255) {
            if (!Flush())
                return false;
            m_run_bytes = byte;
            m_run = 0;
        }
        m_values.push_back(v);
        ++m_run;
        return true;
    }
    // Writes the pending run: PUSHB/PUSHW for fewer than eight values, else NPUSHB/NPUSHW.
    bool Flush()
    {
        if (m_run == 0)
            return true;
        bool ok = m_run < 8 ? m_out.U8((m_run_bytes ? 0xB0u : 0xB8u) | (m_run - 1))
                            : m_out.U8(m_run_bytes ? 0x40 : 0x41) && m_out.U8(m_run);
        for (size_t i = m_values.size() - m_run; ok && i < m_values.size(); ++i)
            ok = m_run_bytes ? m_out.U8(static_cast<unsigned>(m_values[i]))
                             : m_out.U16(static_cast<uint16_t>(m_values[i]));
        m_run = 0;
        return ok;
    }

    KcFfReader& m_ctf;
    KcFfReader& m_push;
    KcFfReader& m_code;
    KcFfWriter& m_out;
    std::vector<int16_t> m_x, m_y, m_values;
    unsigned m_run = 0;
    bool m_run_bytes = true;
};

uint32_t Tag(const char* t)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
           static_cast<unsigned char>(t[3]);
}

uint32_t Checksum(const unsigned char* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < size ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

struct KcFfTable {
    uint32_t tag;
    uint32_t offset; // in the CTF block
    uint32_t length;
    std::vector<unsigned char> data; // the table as written
};

// The `cvt ` table: a count, then each value as the difference from the one before, coded
// in one to three bytes.
KtFfMtxResult Cvt(const std::vector<unsigned char>& ctf, const KcFfTable& entry, size_t limit,
                  std::vector<unsigned char>& out)
{
    KcFfReader in(ctf);
    uint16_t count = 0;
    if (!in.Seek(entry.offset) || !in.U16(&count))
        return KC_MTX_MALFORMED;
    if (size_t(count) * 2 > limit)
        return KC_MTX_TOO_LARGE;
    out.reserve(size_t(count) * 2);
    int16_t last = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t code = 0, b = 0;
        if (!in.U8(&code))
            return KC_MTX_MALFORMED;
        int delta = code;
        if (code >= 239) {
            if (!in.U8(&b))
                return KC_MTX_MALFORMED;
            delta = code >= 248 ? 238 * (code - 247) + b : -(238 * (code - 239) + b);
        } else if (code == 238) {
            int16_t word = 0;
            if (!in.S16(&word))
                return KC_MTX_MALFORMED;
            delta = word;
        }
        last = Wrap16(int64_t(last) + delta);
        out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(last) >> 8));
        out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(last)));
    }
    return KC_MTX_OK;
}

KtFfMtxResult GlyphsAndLocations(const std::vector<unsigned char>& ctf,
                                 const std::vector<unsigned char>& push,
                                 const std::vector<unsigned char>& code, const KcFfTable& glyf,
                                 uint16_t glyphs, bool short_offsets, size_t limit,
                                 std::vector<unsigned char>& glyf_out,
                                 std::vector<unsigned char>& loca_out)
{
    KcFfReader in(ctf), pushes(push), codes(code);
    if (!in.Seek(glyf.offset))
        return KC_MTX_MALFORMED;
    if (in.Left() < size_t(glyphs) * 2) // every glyph takes at least its contour count
        return KC_MTX_MALFORMED;
    KcFfWriter out(glyf_out, limit);
    KcFfGlyphRebuilder rebuilder(in, pushes, codes, out);
    std::vector<uint32_t> offsets;
    offsets.reserve(size_t(glyphs) + 1);
    offsets.push_back(0);
    for (unsigned g = 0; g < glyphs; ++g) {
        const KtFfMtxResult result = rebuilder.Glyph();
        if (result != KC_MTX_OK)
            return result;
        if ((out.Size() & 1) && !out.U8(0))
            return KC_MTX_TOO_LARGE;
        if (out.Size() > UINT32_MAX)
            return KC_MTX_TOO_LARGE;
        offsets.push_back(static_cast<uint32_t>(out.Size()));
    }
    // Short offsets count words up to 0x1FFFE; a longer rebuilt table takes long offsets.
    if (short_offsets && offsets.back() > 0x1FFFE)
        short_offsets = false;
    // The location table shares the budget with the glyphs.
    const size_t loca_limit = limit - glyf_out.size();
    if (offsets.size() * (short_offsets ? 2 : 4) > loca_limit)
        return KC_MTX_TOO_LARGE;
    KcFfWriter loca(loca_out, loca_limit);
    for (uint32_t offset : offsets)
        if (!(short_offsets ? loca.U16(offset / 2) : loca.U32(offset)))
            return KC_MTX_TOO_LARGE;
    return KC_MTX_OK;
}

KtFfMtxResult Rebuild(const std::vector<unsigned char>& ctf,
                      const std::vector<unsigned char>& push,
                      const std::vector<unsigned char>& code, size_t limit,
                      std::vector<unsigned char>& font)
{
    KcFfReader in(ctf);
    uint32_t version = 0;
    uint16_t count = 0;
    if (!in.U32(&version) || !in.U16(&count) || !in.Seek(12))
        return KC_MTX_MALFORMED;
    if (count == 0 || in.Left() < size_t(count) * 16)
        return KC_MTX_MALFORMED;
    std::vector<KcFfTable> tables;
    tables.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        KcFfTable t;
        uint32_t checksum = 0;
        in.U32(&t.tag);
        in.U32(&checksum);
        in.U32(&t.offset);
        in.U32(&t.length);
        tables.push_back(std::move(t));
    }
    {
        std::vector<uint32_t> tags;
        for (const KcFfTable& t : tables)
            tags.push_back(t.tag);
        std::sort(tags.begin(), tags.end());
        if (std::adjacent_find(tags.begin(), tags.end()) != tags.end())
            return KC_MTX_MALFORMED;
    }
    auto find = [&tables](const char* tag) -> KcFfTable* {
        for (KcFfTable& t : tables)
            if (t.tag == Tag(tag))
                return &t;
        return nullptr;
    };
    // The tables kept as they are; `hdmx` and `VDMX` (device metrics, which renderers can do
    // without) are dropped.
    size_t total = 0;
    for (KcFfTable& t : tables) {
        if (t.tag == Tag("glyf") || t.tag == Tag("loca") || t.tag == Tag("cvt ") ||
            t.tag == Tag("hdmx") || t.tag == Tag("VDMX"))
            continue;
        if (t.offset > ctf.size() || t.length > ctf.size() - t.offset)
            return KC_MTX_MALFORMED;
        total += t.length;
        if (total > limit)
            return KC_MTX_TOO_LARGE;
        t.data.assign(ctf.begin() + t.offset, ctf.begin() + t.offset + t.length);
    }
    KcFfTable* head = find("head");
    KcFfTable* maxp = find("maxp");
    if (!head || !maxp || head->data.size() < 54 || maxp->data.size() < 6)
        return KC_MTX_MALFORMED;
    std::fill(head->data.begin() + 8, head->data.begin() + 12, 0); // checksum adjustment
    const unsigned loca_format = head->data[50] << 8 | head->data[51];
    if (loca_format > 1)
        return KC_MTX_MALFORMED;
    const uint16_t glyphs = static_cast<uint16_t>(maxp->data[4] << 8 | maxp->data[5]);
    if (KcFfTable* cvt = find("cvt ")) {
        const KtFfMtxResult result = Cvt(ctf, *cvt, limit - total, cvt->data);
        if (result != KC_MTX_OK)
            return result;
        total += cvt->data.size();
    }
    KcFfTable* glyf = find("glyf");
    if (glyf) {
        KcFfTable* loca = find("loca");
        if (!loca) {
            tables.push_back(KcFfTable{Tag("loca"), 0, 0, {}});
            glyf = find("glyf");
            loca = find("loca");
            head = find("head");
        }
        // The rebuilt tables share the budget with those copied.
        const KtFfMtxResult result = GlyphsAndLocations(ctf, push, code, *glyf, glyphs,
                                                        loca_format == 0, limit - total, glyf->data,
                                                        loca->data);
        if (result != KC_MTX_OK)
            return result;
        if (loca_format == 0 && loca->data.size() != 2 * (size_t(glyphs) + 1))
            head->data[51] = 1; // the rebuilt glyphs needed long offsets
    }
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const KcFfTable& t) {
                                    return t.tag == Tag("hdmx") || t.tag == Tag("VDMX");
                                }),
                 tables.end());

    // The font: offset table, directory, then the tables in directory order, each padded to
    // four bytes, and the checksum adjustment last.
    const size_t n = tables.size();
    size_t size = 12 + 16 * n;
    for (const KcFfTable& t : tables)
        size += (t.data.size() + 3) & ~size_t(3);
    if (size > limit)
        return KC_MTX_TOO_LARGE;
    font.assign(size, 0);
    KcFfWriter out(font, size);
    unsigned power = 1, log = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    out.PutU32(0, version);
    out.PutU16(4, static_cast<unsigned>(n));
    out.PutU16(6, power * 16);
    out.PutU16(8, log);
    out.PutU16(10, static_cast<unsigned>(n * 16 - power * 16));
    size_t at = 12 + 16 * n;
    size_t head_at = 0;
    for (size_t i = 0; i < n; ++i) {
        const KcFfTable& t = tables[i];
        if (!t.data.empty())
            std::memcpy(&font[at], t.data.data(), t.data.size());
        const size_t entry = 12 + 16 * i;
        out.PutU32(entry, t.tag);
        out.PutU32(entry + 4, Checksum(t.data.data(), t.data.size()));
        out.PutU32(entry + 8, static_cast<uint32_t>(at));
        out.PutU32(entry + 12, static_cast<uint32_t>(t.data.size()));
        if (t.tag == Tag("head"))
            head_at = at;
        at += (t.data.size() + 3) & ~size_t(3);
    }
    out.PutU32(head_at + 8, 0xB1B0AFBAu - Checksum(font.data(), font.size()));
    return KC_MTX_OK;
}

} // namespace

size_t KcFfMtxLimit(size_t compressed_size)
{
    const size_t scaled = compressed_size > kKcFfMtxMaxFontSize / kKcFfMtxMaxExpansion
                              ? kKcFfMtxMaxFontSize
                              : compressed_size * kKcFfMtxMaxExpansion;
    return std::max(kKcFfMtxMinLimit, scaled);
}

KtFfMtxResult KcFfLzcompDecode(const unsigned char* data, size_t size, unsigned version,
                               size_t limit, std::vector<unsigned char>& out)
{
    try {
        KcFfBitReader in(data, size);
        unsigned run_length = 0;
        if (version != 1 && !in.Bit(&run_length))
            return KC_MTX_MALFORMED;
        uint32_t length = 0;
        if (!in.Value(24, &length))
            return KC_MTX_MALFORMED;
        if (length > limit - std::min(limit, out.size()))
            return KC_MTX_TOO_LARGE;
        // Distances take as many 3-bit digits as the block's length needs; the symbol coder
        // has the 256 literals, 8 length codes per digit count and the three one-byte copies.
        unsigned digits = 1;
        while ((uint64_t(1) << (3 * digits)) < length)
            ++digits;
        const int dup2 = 256 + 8 * int(digits);
        KcFfAdaptiveHuffman distances(8), lengths(8), symbols(dup2 + 3);

        std::vector<unsigned char> window(kPreloadSize + length);
        Preload(window.data());
        unsigned char* const base = window.data() + kPreloadSize;
        size_t pos = 0;
        while (pos < length) {
            int symbol = 0;
            if (!symbols.Read(in, &symbol))
                return KC_MTX_MALFORMED;
            if (symbol < 256) {
                base[pos++] = static_cast<unsigned char>(symbol);
                continue;
            }
            if (symbol >= dup2) { // one byte from 2, 4 or 6 back, inside the preset history
                base[pos] = window[kPreloadSize + pos - 2 * size_t(symbol - dup2 + 1)];
                ++pos;
                continue;
            }
            // A copy: the length in 2-bit groups, each with a flag for one more group, the
            // first in the symbol, which also gives the distance's digit count.
            uint32_t bits = static_cast<uint32_t>(symbol - 256);
            const unsigned distance_digits = bits / 8 + 1;
            bits %= 8;
            uint64_t copy = 0;
            for (;;) {
                copy = copy << 2 | (bits & 3);
                if (copy > length)
                    return KC_MTX_MALFORMED;
                if (!(bits & 4))
                    break;
                int next = 0;
                if (!lengths.Read(in, &next))
                    return KC_MTX_MALFORMED;
                bits = static_cast<uint32_t>(next);
            }
            copy += kMinLength;
            uint64_t distance = 0;
            for (unsigned d = 0; d < distance_digits; ++d) {
                int digit = 0;
                if (!distances.Read(in, &digit))
                    return KC_MTX_MALFORMED;
                distance = distance << 3 | static_cast<uint64_t>(digit);
            }
            distance += 1;
            if (distance >= kLongDistance)
                ++copy;
            // The distance counts from the copy's last byte back to the source's.
            if (copy > length - pos || distance + copy - 1 > pos + kPreloadSize)
                return KC_MTX_MALFORMED;
            const size_t from = kPreloadSize + pos - static_cast<size_t>(distance + copy - 1);
            for (uint64_t j = 0; j < copy; ++j, ++pos)
                base[pos] = window[from + j];
        }
        if (!run_length) {
            Grow(out, length, limit);
            out.insert(out.end(), base, base + length);
            return KC_MTX_OK;
        }
        return RunLengthDecode(base, length, limit, out);
    } catch (const std::bad_alloc&) {
        return KC_MTX_NO_MEMORY;
    }
}

KtFfMtxResult KcFfCtfRebuild(const std::vector<unsigned char>& ctf,
                             const std::vector<unsigned char>& push,
                             const std::vector<unsigned char>& code, size_t limit,
                             std::vector<unsigned char>& font)
{
    try {
        const KtFfMtxResult result = Rebuild(ctf, push, code, limit, font);
        if (result != KC_MTX_OK)
            font.clear();
        return result;
    } catch (const std::bad_alloc&) {
        font.clear();
        return KC_MTX_NO_MEMORY;
    }
}

KtFfMtxResult KcFfMtxDecode(const unsigned char* data, size_t size,
                            std::vector<unsigned char>& font)
{
    font.clear();
    // The header: a version byte, the copy limit (24 bits, which decoding does not need) and
    // the offsets of the second and third blocks (24 bits each); the first block follows it.
    constexpr size_t kHeader = 10;
    if (!data || size < kHeader)
        return KC_MTX_MALFORMED;
    const unsigned version = data[0];
    if (version < 1 || version > 3)
        return KC_MTX_MALFORMED;
    auto u24 = [data](size_t at) {
        return static_cast<size_t>(data[at]) << 16 | static_cast<size_t>(data[at + 1]) << 8 |
               data[at + 2];
    };
    const size_t starts[4] = {kHeader, u24(4), u24(7), size};
    if (starts[1] < starts[0] || starts[2] < starts[1] || starts[2] > size)
        return KC_MTX_MALFORMED;
    const size_t limit = KcFfMtxLimit(size);
    try {
        std::vector<unsigned char> blocks[3];
        size_t used = 0;
        for (int i = 0; i < 3; ++i) {
            const KtFfMtxResult result = KcFfLzcompDecode(
                data + starts[i], starts[i + 1] - starts[i], version, limit - used, blocks[i]);
            if (result != KC_MTX_OK)
                return result;
            blocks[i].shrink_to_fit();
            used += blocks[i].size();
        }
        return KcFfCtfRebuild(blocks[0], blocks[1], blocks[2], limit, font);
    } catch (const std::bad_alloc&) {
        font.clear();
        return KC_MTX_NO_MEMORY;
    }
}
