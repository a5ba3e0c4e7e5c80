#pragma once

namespace cv::bench {

// `--hand-over`: the single-instance channel's times as JSON (HandOver.cpp).
bool isHandOver(int argc, char **argv);
int handOver(int argc, char **argv);

} // namespace cv::bench
