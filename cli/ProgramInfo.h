#pragma once

#include <QLatin1StringView>

namespace cv::headless {

// The console program's version: printed by "--version", shown in the usage text and
// the MCP ready banner, and sent as the MCP server's version.
inline constexpr QLatin1StringView kProgramVersion("1.0.0");

} // namespace cv::headless
