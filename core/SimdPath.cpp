/*
 * Settles which instruction set the kernels use and keeps it in one atomic that simdPath() reads.
 * The first call finds -1 there and lands in chooseSimdPath, which caps the environment's request
 * at what the processor supports. ScopedSimdPath overwrites the same atomic and puts the old value
 * back, so nested objects must end in reverse order.
 */
#include "core/SimdPath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cv::core {

namespace detail {
std::atomic<int> g_simdPath{-1};
} // namespace detail

namespace {

constexpr SimdPath kPaths[] = {SimdPath::Plain, SimdPath::Avx2, SimdPath::Avx512};

SimdPath detectSimdPath() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both features are needed: AVX2 without FMA still counts as Plain.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return SimdPath::Plain;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq"))
        return SimdPath::Avx2;
    return SimdPath::Avx512;
#else
    return SimdPath::Plain;
#endif
}

} // namespace

SimdPath detail::requestedSimdPath(const char *name, SimdPath supported) noexcept
{
    if (!name)
        return supported;
    // Names must match exactly, so "AVX2" falls through to the widest path, while "avx512" on an
    // Avx2 processor is lowered to Avx2.
    for (const SimdPath path : kPaths)
        if (std::strcmp(name, simdPathName(path)) == 0)
            return std::min(path, supported);
    return supported;
}

SimdPath detail::chooseSimdPath() noexcept
{
    // Racing first callers compute the same answer, so whichever store lands is right.
    const SimdPath path = requestedSimdPath(std::getenv("WAVELARK_SIMD"), supportedSimdPath());
    g_simdPath.store(int(path), std::memory_order_relaxed);
    return path;
}

SimdPath supportedSimdPath() noexcept
{
    static const SimdPath supported = detectSimdPath();
    return supported;
}

std::vector<SimdPath> supportedSimdPaths()
{
    std::vector<SimdPath> paths;
    for (const SimdPath path : kPaths)
        if (path <= supportedSimdPath())
            paths.push_back(path);
    return paths;
}

const char *simdPathName(SimdPath path) noexcept
{
    switch (path) {
    case SimdPath::Plain: return "plain";
    case SimdPath::Avx2: return "avx2";
    case SimdPath::Avx512: return "avx512";
    }
    return "plain";
}

// Asking simdPath() settles a pending first choice, so the destructor restores a real path, not
// -1.
ScopedSimdPath::ScopedSimdPath(SimdPath path) noexcept
    : m_previous(simdPath())
{
    detail::g_simdPath.store(int(std::min(path, supportedSimdPath())), std::memory_order_relaxed);
}

ScopedSimdPath::~ScopedSimdPath()
{
    detail::g_simdPath.store(int(m_previous), std::memory_order_relaxed);
}

} // namespace cv::core
