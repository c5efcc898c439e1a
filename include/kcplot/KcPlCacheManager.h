#pragma once
#include "kcplot/KcPlExport.h"

class KcUWriteStream;
class KcUReadStream;

// The library's start and end. Initialise and Terminate nest: only the first start registers
// the node classes with the host, only the last end unregisters them, in exact reverse order.
class KCPLOT_API KcPlDB {
public:
    typedef int (*WriteFn)(KcUWriteStream*, int, const void*);
    typedef void* (*CreateFn)(KcUReadStream*, int);
    typedef int (*ReadFn)(KcUReadStream*, int, void*);
    typedef int (*RegisterFn)(const char*, WriteFn, CreateFn, ReadFn, int);
    typedef void (*NotifyFn)(int);

    // Both arguments are accepted for the host's calling convention and not used.
    static void Initialise(RegisterFn register_fn = nullptr, NotifyFn notify_fn = nullptr);
    static void Terminate();
    static int IsInitialised();

private:
    KcPlDB();
    KcPlDB& operator=(const KcPlDB&);
};
