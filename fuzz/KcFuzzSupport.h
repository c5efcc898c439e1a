#pragma once
// What every fuzz target shares: a quiet library start, the memory bound of a read, and a
// small sheet of real objects for the seeds.
#include <cstddef>
#include <cstdint>
#include <vector>

// Starts the library once per process with the host log silenced (bad input is logged).
void KcFuzzStartLibrary();

// Fails the process (a libFuzzer crash) with the message.
[[noreturn]] void KcFuzzFail(const char* message);

// While it lives, KcUMemory refuses any allocation that would take the live bytes more than
// kFactor times the input size (plus a fixed allowance) above what they were; the destructor
// lifts the limit and fails the process when anything was refused or a block leaked.
class KcFuzzMemoryBound {
public:
    static constexpr size_t kFactor = 16;
    static constexpr size_t kAllowance = 64 * 1024;
    explicit KcFuzzMemoryBound(size_t input_size);
    ~KcFuzzMemoryBound();
    // Lifts the limit before the destructor (work that may allocate freely comes next); the
    // refusal check still happens at destruction.
    void Lift();

private:
    size_t m_blocks;
    uint64_t m_refusals;
    bool m_lifted = false;
};

// The stream bytes of a small sheet at the format version: a sheet streamed with a geometry
// stream and converted by a plot stream, its core shapes written as records, followed by the
// styles, figures and a font style holding an embedded font of the given bytes (a shared node).
std::vector<uint8_t> KcFuzzSheetBytes(uint32_t version, const std::vector<uint8_t>& font);
