#pragma once

#include <atomic>
#include <vector>

namespace cv::core {

// The instruction sets the DSP kernels are built for, narrowest first; each includes the
// ones before it. Avx2 means AVX2 with FMA; Avx512 adds AVX-512 F and DQ.
enum class SimdPath { Plain, Avx2, Avx512 };

namespace detail {
// -1 until the first call of simdPath().
extern std::atomic<int> g_simdPath;
SimdPath chooseSimdPath() noexcept;
// The path a WAVELARK_SIMD value (null when unset) asks for on a processor that runs up to
// `supported`.
SimdPath requestedSimdPath(const char *name, SimdPath supported) noexcept;
} // namespace detail

// The path every kernel takes: the widest the processor runs, narrowed by the environment
// variable WAVELARK_SIMD ("plain", "avx2" or "avx512"), read once at the first call. A name
// the processor cannot run, or no name, gives the widest it can. Cheap enough to ask per
// block; a kernel asks each time it runs, so the whole program follows one switch.
inline SimdPath simdPath() noexcept
{
    const int path = detail::g_simdPath.load(std::memory_order_relaxed);
    return path < 0 ? detail::chooseSimdPath() : SimdPath(path);
}

inline bool simdAllows(SimdPath path) noexcept
{
    return simdPath() >= path;
}

// The widest path the processor runs, whatever the switch says.
SimdPath supportedSimdPath() noexcept;
// Every path the processor runs, narrowest first.
std::vector<SimdPath> supportedSimdPaths();
const char *simdPathName(SimdPath path) noexcept;

// Switches the kernels to `path` (or the widest supported below it) for the life of the
// object, so tests and benchmarks can run one input through every path. Set it while no
// other thread runs a kernel: a kernel that changes path halfway rounds differently.
class ScopedSimdPath
{
public:
    explicit ScopedSimdPath(SimdPath path) noexcept;
    ~ScopedSimdPath();
    ScopedSimdPath(const ScopedSimdPath &) = delete;
    ScopedSimdPath &operator=(const ScopedSimdPath &) = delete;

private:
    SimdPath m_previous;
};

} // namespace cv::core
