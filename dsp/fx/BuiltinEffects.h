#pragma once

namespace cv::dsp::fx {

// Fills the process-wide effect catalog with every built-in effect family, once:
// a catalog that already holds "amplify" is taken as filled. Called at start-up on
// the main thread and again, cheaply, before effects are looked up.
void registerBuiltinEffects();

} // namespace cv::dsp::fx
