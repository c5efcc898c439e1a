/*
 * Holds a colour as four separate bytes, reachable by index 0 to 3 as red, green, blue and alpha,
 * and persists them in that order. Start and end calls are passed on to the registry under the
 * colour component.
 */
#include "kcplot/KcPlColor.h"
#include "KcPlRegistry.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"

void KcPlColor::Set(unsigned char red, unsigned char green, unsigned char blue,
                    unsigned char alpha)
{
    m_red = red;
    m_green = green;
    m_blue = blue;
    m_alpha = alpha;
}

void KcPlColor::Set(int index, unsigned char value)
{
    // The cast turns a negative index into a huge one, so -1 becomes 4294967295 and is ignored by
    // the default case.
    switch (static_cast<unsigned int>(index)) {
    case 0: m_red = value; break;
    case 1: m_green = value; break;
    case 2: m_blue = value; break;
    case 3: m_alpha = value; break;
    default: break;
    }
}

unsigned char KcPlColor::operator[](unsigned int index) const
{
    switch (index) {
    case 0: return m_red;
    case 1: return m_green;
    case 2: return m_blue;
    case 3: return m_alpha;
    default: return 0;
    }
}

void KcPlColor::WriteContents(KcUWriteStream* stream) const
{
    // Four bytes in the order ReadContents expects; the gradient stop size counts on exactly four.
    stream->WriteNat8(m_red);
    stream->WriteNat8(m_green);
    stream->WriteNat8(m_blue);
    stream->WriteNat8(m_alpha);
}

void KcPlColor::ReadContents(KcUReadStream* stream)
{
    m_red = stream->ReadNat8();
    m_green = stream->ReadNat8();
    m_blue = stream->ReadNat8();
    m_alpha = stream->ReadNat8();
}

void KcPlColor::Initialise() { KcPlStartComponent(KT_PLOT_COMPONENT_COLOR); }

void KcPlColor::Terminate() { KcPlEndComponent(KT_PLOT_COMPONENT_COLOR); }

int KcPlColor::IsInitialised() { return KcPlIsComponentStarted(KT_PLOT_COMPONENT_COLOR); }
