#pragma once
// Counted start and end of the host services and of guarded classes.

namespace kcutil_detail {
// A counted service: Initialise/Terminate nest, the work happens on the outermost pair.
class KcUCountedService {
public:
    // Returns true when this call is the first of nested starts.
    static bool Start(int& count) { return ++count == 1; }
    // Returns true when this call is the last of nested ends; an unmatched end does nothing.
    static bool Stop(int& count)
    {
        if (count <= 0)
            return false;
        return --count == 0;
    }
};
} // namespace kcutil_detail

// A static, zero-initialised guard. Initialise returns non-zero only on the first of nested
// calls and Terminate only on the last; the guarded work is done on those two calls alone.
class KcUComponent {
public:
    int Initialise(const char* name, const char* ident);
    int Terminate();
    int IsInitialised() const { return m_count > 0; }
    int GetCount() const { return m_count; }
    const char* GetName() const { return m_name; }
    const char* GetIdent() const { return m_ident; }

private:
    int m_count;  // zero at load: components are static objects
    const char* m_name;
    const char* m_ident;
};

// Host services the library starts and ends; each is counted.
class KcUError;  // KcUError.h
class KcUStream; // KcUStream.h

class KcUSysRegistry {
public:
    static void Initialise();
    static void Terminate();
    static int IsInitialised();
    static int GetInitCount();
};
