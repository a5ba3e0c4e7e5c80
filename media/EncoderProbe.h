#pragma once

#include "media/ExportSpec.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace cv::media {

// The writable formats as this computer's FFmpeg build offers them: every encoded codec is
// test-encoded and decoded again once per process; what fails is left out. Empty while the
// system shuts down. A list missing codecs whose test file could not be written is not kept:
// the next call measures them again.
QList<ExportFormat> exportFormats();

enum class EncoderSupport { Works, Unavailable, RateRefused, ChannelsRefused, Untried };
// Whether the list of exportFormats() offers that codec of that encoded format at that rate
// and channel count, found by measuring only what this answer needs (each finding is shared
// with the list and measured once per process). An export waits for this, never for the
// whole list, and a process that never exports never probes. Unavailable for rows the
// program writes itself, and while the system shuts down. Untried when a test file the answer
// needed could not be written (the system's temporary folder cannot be made into, is full):
// `untried` then gets the reason, naming the folder, and nothing of that try is remembered,
// so a later question tries again.
EncoderSupport encoderSupport(const QString &format, const QString &codec, int sampleRate, int channels,
                              QString *untried = nullptr);
// The entry exportFormats() lists for one format, measured for that format alone, for
// choosing how to write a file without waiting for every encoder's probe: its codecs that
// work, each with the bit rates that got through and the default among them. Their
// sampleRates and channelCounts stay empty and exactLength and encoderDelay at their
// defaults, as only the probe of the whole codec finds those (encoderSupport answers for
// one rate and channel count). No codecs when the format is unknown or none of its works;
// a codec left out because its test file could not be written puts the reason in `untried`.
ExportFormat exportFormatAlone(const QString &format, QString *untried = nullptr);
// The writable formats as far as they are known without a test encode, for answers that
// must not wait for the probe: the list exportFormats() measured once it has, before that
// the formats the program writes itself and the encoded codecs whose encoder this FFmpeg
// build has, each with the rates and channel counts (up to 8) that encoder declares and
// the table's bit rates. Measured entries may offer less than declared ones.
QList<ExportFormat> exportFormatsDeclared();
// How many test files the probe has written in this process, for telling whether a path
// measured anything.
uint32_t encoderProbeFilesWritten();
// The export format id for a file extension, or empty.
QString formatForExtension(const QString &extension);
// Starts the probe on a thread of its own, so the list is usually ready when first asked for.
// With a helper, the measuring is done by that program (run with the arguments and this
// process's id, it calls serveEncoderProbe), so that FFmpeg and the probe's allocations stay
// out of this process; the list is then built from the helper's findings. When the helper
// fails, this process measures as without one. Any caller of exportFormats() before the
// list is ready waits for the helper, for `helperDeadlineMs` at most (it measures in about
// three seconds): a helper that takes longer is ended and this process measures.
void startEncoderProbe(const QString &helper = {}, const QStringList &helperArguments = {}, int helperDeadlineMs = 60000);
// The helper's side: measures every finding and writes them to standard output while the
// process `parent` runs; stops, removing its files, once it has ended. The exit code: 0 when
// the findings were written.
int serveEncoderProbe(qint64 parent);
// Stops and joins a running probe and waits for every caller measuring a finding; may run
// more than once. Registered for the process's end by the first probe of any kind, so
// that no probe file outlives the process.
void stopEncoderProbe();
// Removes the probe folders ("cvau-probe-" + process id + 6 characters, in the system's
// temporary folder) that this user's processes left when they were killed while probing, with
// the probe file or its side file in them. The first probe of a process does it too; a
// session's start does it for the runs that never probe.
void removeStaleProbeFolders();
// The measured MP3 compensation at a rate in frames, or -1 when none is known.
int mp3Delay(int sampleRate);

} // namespace cv::media
