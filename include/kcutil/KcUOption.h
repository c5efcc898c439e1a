#pragma once
#include <atomic>
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUString.h"

// A named option value held by count. A name that was never set reads as 0 and unset. A name is
// a value: setting or unsetting an option installs a new name, so a holder keeps what it read.
// The count is atomic and the registry locked: options may be read and set from any thread.
class KcUName {
public:
    void Ref() const { m_ref_count.fetch_add(1, std::memory_order_relaxed); }
    void Unref() const;
    int GetRefCount() const { return m_ref_count.load(std::memory_order_relaxed); }

    const char* GetKey() const { return m_key.GetString(); }
    int GetInt() const { return m_int; }
    bool IsSet() const { return m_is_set; }

private:
    friend class KcUOption;
    explicit KcUName(const char* key) : m_key(key) {}
    KcUString m_key;
    int m_int = 0;
    bool m_is_set = false;
    mutable std::atomic<int> m_ref_count{0};
};

// The settable registry of named options.
class KcUOption {
public:
    // The option's current value; never null.
    static KcUAutoRefPtr<KcUName> GetName(const char* key);
    static void SetInt(const char* key, int value);
    static void Unset(const char* key);
    // Forgets every option (tests).
    static void Reset();
};
