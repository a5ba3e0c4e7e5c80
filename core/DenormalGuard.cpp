#include "core/DenormalGuard.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define WL_HAVE_MXCSR 1
#endif

namespace cv::core {

namespace {
constexpr uint32_t kFlushBits = 0x8040; // FTZ (bit 15) and DAZ (bit 6)
}

uint32_t DenormalGuard::controlWord()
{
#ifdef WL_HAVE_MXCSR
    return _mm_getcsr();
#else
    return 0;
#endif
}

DenormalGuard::DenormalGuard() noexcept
    : m_saved(controlWord())
{
#ifdef WL_HAVE_MXCSR
    _mm_setcsr(m_saved | kFlushBits);
#endif
}

DenormalGuard::~DenormalGuard() noexcept
{
#ifdef WL_HAVE_MXCSR
    _mm_setcsr(m_saved);
#endif
}

} // namespace cv::core

// This file's alone, also when a unity batch compiles other files after it.
#undef WL_HAVE_MXCSR
