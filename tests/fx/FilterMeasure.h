#pragma once

// Measuring filters from the outside: an impulse goes through the processor and the
// response is read off its Fourier transform at the frequencies of interest.

#include "core/AudioBlock.h"
#include "core/EffectProcessor.h"
#include "core/ParamValues.h"
#include "EffectHarness.h"
#include "support/ExternalTools.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

namespace cv::filtertest {

// The harness's own, so that a file which sees both namespaces finds one function.
using test::numbers;

// Runs one channel through the processor in place, in blocks of `block` frames.
inline void runMono(core::EffectProcessor &p, std::vector<float> &x, int64_t block = 4096)
{
    for (int64_t h = 0; h < int64_t(x.size()); h += block) {
        float *ch = x.data() + h;
        p.process(core::AudioBlock{&ch, 1, std::min<int64_t>(block, int64_t(x.size()) - h)});
    }
}

// The first `frames` samples of the processor's response to a unit impulse.
inline std::vector<float> impulseResponse(core::EffectProcessor &p, int64_t frames, int64_t block = 4096)
{
    std::vector<float> x(size_t(frames), 0.0f);
    x[0] = 1.0f;
    runMono(p, x, block);
    return x;
}

// The discrete-time Fourier transform of h at one frequency, summed in double.
inline std::complex<double> dtft(const std::vector<float> &h, double frequency, double sampleRate)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * frequency / sampleRate);
    std::complex<double> w = 1.0, sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) {
        sum += double(h[n]) * w;
        w *= step;
        if ((n & 1023) == 1023)
            w /= std::abs(w); // keeps the rotating phasor on the unit circle
    }
    return sum;
}

inline double dtftDb(const std::vector<float> &h, double frequency, double sampleRate)
{
    return 20.0 * std::log10(std::max(std::abs(dtft(h, frequency, sampleRate)), 1e-12));
}

// Runs mono float samples through sox with the given effects (as `sox in.wav out effects`);
// empty on success, else what went wrong. The caller checks first that sox is installed.
inline QString throughSox(const std::vector<float> &input, int sampleRate, const QStringList &effects,
                          std::vector<float> *output)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.wav")), out = dir.filePath(QStringLiteral("out.f32"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + in;
    const auto dataBytes = quint32(input.size() * sizeof(float));
    auto u32 = [&f](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&f](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    f.write("RIFF");
    u32(36 + dataBytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(quint32(sampleRate));
    u32(quint32(sampleRate) * 4);
    u16(4);
    u16(32);
    f.write("data");
    u32(dataBytes);
    f.write(reinterpret_cast<const char *>(input.data()), qint64(dataBytes));
    f.close();
    QProcess sox;
    sox.start(QStringLiteral("sox"), QStringList{in, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                                 QStringLiteral("floating-point"), QStringLiteral("-b"),
                                                 QStringLiteral("32"), out}
                                         + effects);
    if (!sox.waitForFinished(30000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
        return QStringLiteral("sox ") + effects.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
               + QString::fromUtf8(sox.readAllStandardError()) + sox.errorString();
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly))
        return QStringLiteral("sox wrote no output");
    const QByteArray bytes = result.readAll();
    output->assign(size_t(bytes.size()) / sizeof(float), 0.0f);
    std::copy_n(reinterpret_cast<const float *>(bytes.constData()), output->size(), output->data());
    if (output->size() != input.size())
        return QStringLiteral("sox gave %1 samples for %2").arg(output->size()).arg(input.size());
    return {};
}

// The largest difference between two signals in dB of full scale.
inline double largestDifferenceDb(const std::vector<float> &a, const std::vector<float> &b)
{
    double worst = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, double(std::abs(a[i] - b[i])));
    return 20.0 * std::log10(std::max(worst, 1e-15));
}

} // namespace cv::filtertest
