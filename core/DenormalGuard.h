#pragma once

#include <cstdint>

namespace cv::core {

// Sets flush-to-zero and denormals-are-zero for the current thread while alive and
// restores the previous control word on destruction. Guards nest.
class DenormalGuard
{
public:
    DenormalGuard() noexcept;
    ~DenormalGuard() noexcept;
    DenormalGuard(const DenormalGuard &) = delete;
    DenormalGuard &operator=(const DenormalGuard &) = delete;

    static uint32_t controlWord();

private:
    uint32_t m_saved = 0;
};

} // namespace cv::core
