#ifndef KCLINEAR_KCLPRIMITIVETYPES_H
#define KCLINEAR_KCLPRIMITIVETYPES_H

// Kinds of primitives a host geometry reports it contains. Each kind is its
// own bit so a geometry holding several reports them combined with |.
struct KcLPrimitiveTypes {
    enum Enum {
        NONE = 0,
        POINTS = 1,
        LINES = 2,
        TRIANGLES = 4,
        QUADS = 8,
        POLYGONS = 16,
        TEXT = 32
    };

    // Without these, a | b on a plain enum yields int and will not convert
    // back to Enum implicitly.
    friend constexpr Enum operator|(Enum a, Enum b) { return static_cast<Enum>(static_cast<int>(a) | static_cast<int>(b)); }
    friend constexpr Enum operator&(Enum a, Enum b) { return static_cast<Enum>(static_cast<int>(a) & static_cast<int>(b)); }
    friend Enum& operator|=(Enum& a, Enum b) { return a = a | b; }

    static constexpr bool Has(Enum flags, Enum kind) { return (flags & kind) != NONE; }
};

#endif // KCLINEAR_KCLPRIMITIVETYPES_H
