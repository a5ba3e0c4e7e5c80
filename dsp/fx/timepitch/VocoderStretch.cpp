/*
 * Stretches audio by taking overlapping spectra at mapped input positions and adding them up again
 * at a fixed output hop. Each pass of the main loop analyses one frame per channel, either copies
 * its spectrum or turns its phases to continue the previous synthesis frame, and overlap-adds the
 * result. Finished output leaves in order through the sink while the accumulator slides along. The
 * spectra of one frame are the references of the next, so frames must be processed in sequence.
 */
#include "dsp/fx/timepitch/VocoderStretch.h"

#include "dsp/fx/timepitch/StretchInput.h"

#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp::timepitch {

namespace {

// Complex spectra are interleaved (re, im) floats, N + 2 of them.
struct Spectra {
    // X is the analysis at the current position, Xp the one of the previous frame, Xb the one a
    // hop before the current position. Y is the current synthesis spectrum and Yp the previous
    // one.
    std::vector<float> X, Xp, Xb, Y, Yp;
};

// Finished output frames handed on at a time.
constexpr qint64 kVocoderPieceFrames = 1 << 16;

} // namespace

bool vocoderStretch(const core::AudioBuffer &in, core::Frames outFrames, const TimeMap &map, int fftSize,
                    core::AudioBuffer *out, const core::ProgressFn &progress, double from, double to)
{
    // Without a destination nothing is rendered; the progress still reaches its end value and the
    // callback's answer is returned.
    if (!out)
        return reportProgress(progress, to);
    StretchInput input(in);
    return vocoderStretch(input, outFrames, map, fftSize, collectInto(out), progress, from, to);
}

bool vocoderStretch(StretchInput &in, core::Frames outFrames, const TimeMap &map, int fftSize,
                    const core::OfflineSink &sink, const core::ProgressFn &progress, double from, double to)
{
    const qint64 B = outFrames;
    const int channels = in.channels();
    const int N = fftSize;
    const auto fft = RealFft::shared(N);
    // Nothing to render, or no transform for this size: the sink is never called.
    if (channels < 1 || B < 1 || !fft)
        return reportProgress(progress, to);
    const int H = N / 4;
    const int bins = N / 2 + 1;
    const std::vector<float> w = makeWindow(WindowHann, N, true);
    // Each output frame lies under four windows a hop apart, weighted once in analysis and once in
    // synthesis. For a periodic Hann window the squares add up to 0 + 0.25 + 1 + 0.25 = 1.5, so g
    // is 2/3 and unchanged spectra return at their input level.
    const float g = float(1.0 / (double(w[0]) * w[0] + double(w[size_t(H)]) * w[size_t(H)]
                                 + double(w[size_t(2 * H)]) * w[size_t(2 * H)]
                                 + double(w[size_t(3 * H)]) * w[size_t(3 * H)]));
    std::vector<float> synthesisWindow(static_cast<size_t>(N));
    for (int j = 0; j < N; ++j)
        synthesisWindow[size_t(j)] = w[size_t(j)] * g;

    const size_t spectrumSize = size_t(N) + 2;
    std::vector<Spectra> spectra(static_cast<size_t>(channels));
    for (Spectra &s : spectra)
        for (std::vector<float> *v : {&s.X, &s.Xp, &s.Xb, &s.Y, &s.Yp})
            v->assign(spectrumSize, 0.0f);
    std::vector<float> mag(static_cast<size_t>(bins));
    std::vector<int> peaks;
    peaks.reserve(size_t(bins));
    std::vector<float> frame(spectrumSize);
    // The overlap-add sum from output frame `emitted` on (index 0 is output frame
    // emitted - N): a synthesis frame finishes every output frame before the next frame's
    // start, and those are handed on a piece at a time, so only a piece and two frames
    // are held however long the output is.
    const qint64 capacity = kVocoderPieceFrames + 2 * qint64(N);
    std::vector<std::vector<float>> accumulator(size_t(channels), std::vector<float>(size_t(capacity), 0.0f));
    qint64 emitted = 0;
    core::AudioBuffer piece;
    const auto handOn = [&](qint64 ready) {
        // Nothing new is complete, so the sink is not bothered with an empty piece.
        if (ready <= emitted)
            return true;
        const qint64 count = ready - emitted;
        piece.reset(channels, count);
        for (int ch = 0; ch < channels; ++ch) {
            std::vector<float> &acc = accumulator[size_t(ch)];
            // Index N is output frame `emitted`, the first one not yet delivered.
            std::memcpy(piece.channel(ch), acc.data() + N, size_t(count) * sizeof(float));
            std::copy(acc.begin() + count, acc.end(), acc.begin());
            // The slots freed by the shift must be zero, because later frames add to them.
            std::fill(acc.end() - count, acc.end(), 0.0f);
        }
        emitted = ready;
        return sink(piece, count);
    };

    const auto analyse = [&](int c, qint64 P, float *spectrum) {
        const qint64 start = P - N / 2;
        // A window centred near an edge reaches past the input. With N = 2048 and P = 0 it starts
        // at -1024, so lo is 1024 and the first half stays zero.
        const qint64 lo = std::clamp<qint64>(-start, 0, N);
        const qint64 hi = std::clamp<qint64>(in.frames() - start, 0, N);
        std::fill(spectrum, spectrum + spectrumSize, 0.0f);
        // The window lies wholly outside the input; its spectrum is the zeros just filled in, and
        // no sample may be read.
        if (hi <= lo)
            return;
        // Shifted back by lo so that x[i] and w[i] share one index; reading starts at i = lo.
        const float *x = in.at(c, start + lo) - lo;
        for (qint64 i = lo; i < hi; ++i)
            spectrum[i] = x[i] * w[size_t(i)];
        fft->forward(spectrum, spectrum);
    };

    // Expected number of frames, used for the progress scale: 48000 output frames with N = 2048
    // and H = 512 give 95 + 2 = 97.
    const qint64 Kf = (B + N / 2) / H + 2;
    qint64 previousPosition = 0;
    bool havePrevious = false;
    qint64 L = 0;
    // Starts one hop before output frame 0, since that window still reaches into the output;
    // without it the first frames would lack one of their overlapping windows.
    for (qint64 m = -1;; ++m, ++L) {
        if (L % 16 == 0 && !reportProgress(progress, from + double(L) * (to - from) / double(Kf)))
            return false;
        const qint64 c = m * H;
        const MappedPosition mapped = mapToInput(map, double(c));
        const qint64 P = std::llround(mapped.input);
        // The map never runs backwards, so neither does the window: this frame and the
        // look-back one a hop before it.
        if (!in.fetch(P - H - N / 2, P + N / 2))
            return false;
        for (int ch = 0; ch < channels; ++ch)
            analyse(ch, P, spectra[size_t(ch)].X.data());

        // Unity frames and the very first frame take the input's phases as they are, which also
        // gives later stretched frames a fresh phase to continue from.
        bool locked = !mapped.unity && havePrevious;
        if (locked) {
            for (int ch = 0; ch < channels; ++ch) {
                Spectra &s = spectra[size_t(ch)];
                // Saves a transform where input and output advance alike.
                if (previousPosition == P - H)
                    s.Xb = s.Xp; // the previous analysis already is the look-back one
                else
                    analyse(ch, P - H, s.Xb.data());
            }
            // Magnitudes are summed over the channels so that all of them share one set of peaks
            // and regions.
            std::fill(mag.begin(), mag.end(), 0.0f);
            for (int ch = 0; ch < channels; ++ch) {
                const float *X = spectra[size_t(ch)].X.data();
                for (int k = 0; k < bins; ++k)
                    mag[size_t(k)] += std::sqrt(X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1]);
            }
            peaks.clear();
            // The bounds keep k - 2 and k + 2 within bins 0 to N / 2. Strict comparison downwards
            // and a loose one upwards let a plateau of equal bins count once, at its lowest bin.
            for (int k = 2; k < N / 2 - 1; ++k) {
                const float v = mag[size_t(k)];
                if (v > 0.0f && v > mag[size_t(k - 1)] && v > mag[size_t(k - 2)] && v >= mag[size_t(k + 1)]
                    && v >= mag[size_t(k + 2)])
                    peaks.push_back(k);
            }
            // Silence has no peaks, so there is no phase to follow and the spectrum is copied.
            locked = !peaks.empty();
        }

        if (!locked) {
            for (Spectra &s : spectra)
                std::copy(s.X.begin(), s.X.end(), s.Y.begin());
        } else {
            // The regions cover bins 0 to N / 2 without gaps. They have to, since Y still holds an
            // older synthesis spectrum after the swaps below. Peaks at 10 and 16 with the minimum
            // at 13 give regions ending at 13 and starting at 14.
            int start = 0;
            for (size_t p = 0; p < peaks.size(); ++p) {
                const int peak = peaks[p];
                int end = N / 2;
                if (p + 1 < peaks.size()) {
                    // The region ends at the lowest bin between this peak and the next.
                    end = peak;
                    for (int k = peak + 1; k < peaks[p + 1]; ++k)
                        if (mag[size_t(k)] < mag[size_t(end)])
                            end = k;
                }
                int reference = 0;
                // Below any power, so channel 0 is chosen even when the peak is zero there; on a
                // tie the earlier channel stays. The loudest channel has the most dependable
                // phase.
                float loudest = -1.0f;
                for (int ch = 0; ch < channels; ++ch) {
                    const float *X = spectra[size_t(ch)].X.data();
                    const float power = X[2 * peak] * X[2 * peak] + X[2 * peak + 1] * X[2 * peak + 1];
                    if (power > loudest) {
                        loudest = power;
                        reference = ch;
                    }
                }
                const Spectra &r = spectra[size_t(reference)];
                // rot = Yp * conj(Xb): the phase the peak must turn by to continue the
                // previous synthesis frame one hop on.
                const double ypr = r.Yp[size_t(2 * peak)], ypi = r.Yp[size_t(2 * peak + 1)];
                const double xbr = r.Xb[size_t(2 * peak)], xbi = r.Xb[size_t(2 * peak + 1)];
                // The product's angle is the phase of Yp minus that of Xb. With Yp at 90 degrees,
                // Xb at 30 and X at 50, the turn is 60 and Y lands at 110: the old 90 plus the 20
                // the input advanced over one hop.
                double rr = ypr * xbr + ypi * xbi;
                double ri = ypi * xbr - ypr * xbi;
                const double length = std::hypot(rr, ri);
                // Reduced to unit length so that only phases change and magnitudes stay. A
                // vanishing product has no usable angle, so the bins are left unturned.
                if (length > 1e-20) {
                    rr /= length;
                    ri /= length;
                } else {
                    rr = 1.0;
                    ri = 0.0;
                }
                const float fr = float(rr), fi = float(ri);
                for (Spectra &s : spectra) {
                    for (int k = start; k <= end; ++k) {
                        const float xr = s.X[size_t(2 * k)], xi = s.X[size_t(2 * k + 1)];
                        s.Y[size_t(2 * k)] = fr * xr - fi * xi;
                        s.Y[size_t(2 * k + 1)] = fr * xi + fi * xr;
                    }
                }
                start = end + 1;
            }
        }

        for (int ch = 0; ch < channels; ++ch) {
            Spectra &s = spectra[size_t(ch)];
            fft->inverse(s.Y.data(), frame.data());
            // Index 0 stands for output frame emitted - N, which leaves room for the first frame's
            // negative start: with N = 2048 it begins at index 2048 - 512 - 1024 = 512.
            float *acc = accumulator[size_t(ch)].data() + (N + c - N / 2 - emitted);
            for (int j = 0; j < N; ++j)
                acc[j] += frame[size_t(j)] * synthesisWindow[size_t(j)];
            // Swapping keeps the current spectra as the next frame's references without copying. X
            // and Y then hold outdated data that the next pass overwrites.
            std::swap(s.X, s.Xp);
            std::swap(s.Y, s.Yp);
        }
        previousPosition = P;
        havePrevious = true;
        // The next frame starts at (m + 1) * H - N / 2, so nothing before that changes any more.
        const qint64 ready = std::min(B, (m + 1) * H - N / 2);
        if (ready >= B)
            break;
        // Handing on at this threshold keeps the pending part below one piece, which is what lets
        // every frame fit into `capacity`.
        if (ready - emitted >= kVocoderPieceFrames && !handOn(ready))
            return false;
    }
    // Delivers the remainder, so the pieces add up to exactly B frames.
    return handOn(B);
}

} // namespace cv::dsp::timepitch
