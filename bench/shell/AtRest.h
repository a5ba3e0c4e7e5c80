#pragma once

namespace cv::bench {

// `--at-rest-child <bare|ours> <scenario> [file]`: one measured program, run by atRest.
bool isAtRestChild(int argc, char **argv);
int atRestChild(int argc, char **argv);
// `--probe-encoders <pid>`: the export probe's helper, as the program's own.
bool isProbeHelper(int argc, char **argv);
int probeHelper(int argc, char **argv);
// `--at-rest [seconds] [starts] [scenarios]`: the start and at-rest figures as JSON.
int atRest(int argc, char **argv);

} // namespace cv::bench
