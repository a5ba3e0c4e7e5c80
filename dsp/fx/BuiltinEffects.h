#pragma once

namespace cv::dsp::fx {

// Fills the process-wide effect catalog with every built-in effect family, once per
// process: a catalog that already holds "amplify" is taken as filled. Called at start-up
// on the main thread and again, cheaply, before effects are looked up; concurrent first
// calls from job threads wait for the one that fills it.
void registerBuiltinEffects();

} // namespace cv::dsp::fx
