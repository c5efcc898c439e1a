#pragma once
#include <cstdint>
#include "kcplot/KcPlExport.h"

class KcUWriteStream;
class KcUReadStream;

// A colour of four bytes: red, green, blue, alpha (255 opaque). The default is opaque black.
class KCPLOT_API KcPlColor {
public:
    KcPlColor() : m_red(0), m_green(0), m_blue(0), m_alpha(255) {}
    KcPlColor(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha)
        : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha)
    {
    }
    KcPlColor(const KcPlColor&) = default;
    KcPlColor& operator=(const KcPlColor&) = default;
    virtual ~KcPlColor() = default;

    void Set(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha);
    // Index 0 red, 1 green, 2 blue, 3 alpha; any other index changes nothing.
    void Set(int index, unsigned char value);

    unsigned char Red() const { return m_red; }
    unsigned char Green() const { return m_green; }
    unsigned char Blue() const { return m_blue; }
    unsigned char Alpha() const { return m_alpha; }
    // The channel for index 0 to 3, else 0.
    unsigned char operator[](unsigned int index) const;

    // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
    uint32_t Color() const
    {
        return static_cast<uint32_t>(m_red) | (static_cast<uint32_t>(m_green) << 8) |
               (static_cast<uint32_t>(m_blue) << 16) | (static_cast<uint32_t>(m_alpha) << 24);
    }
    bool IsTransparent() const { return m_alpha < 255; }

    bool operator==(const KcPlColor& other) const { return Color() == other.Color(); }
    bool operator!=(const KcPlColor& other) const { return Color() != other.Color(); }
    virtual int Equals(const KcPlColor& other) const { return Color() == other.Color(); }

    // Four Nat8: red, green, blue, alpha.
    void WriteContents(KcUWriteStream* stream) const;
    void ReadContents(KcUReadStream* stream);

    // The component "KcPlColor": starts and ends the host error service.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

private:
    unsigned char m_red;
    unsigned char m_green;
    unsigned char m_blue;
    unsigned char m_alpha;
};
