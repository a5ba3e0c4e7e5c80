// The MCP server's answer after a cancel, as an agent host sees it: a long call is cancelled
// at a point of its work and a ping is sent at once; the time from the ping's write to its
// reply, beside a ping to the server at rest (at_rest_ms, the reference: what the pipe and the
// event loop take anyway; ratio = at rest / after the cancel, near 1: the cancel adds nothing).
// The call's last steps (freeing gigabytes of temporary audio, bringing a written file to the
// disk, closing the rendered audio) must not come before the answer. A row that edits the
// document or writes over a file stops with an error where a cancelled call changed it. A
// call that ended before its cancel is left out of the figures (ended_first, or -1): its ping
// came after a call, not after a cancel. WAVELARK_CLI names another build to set its figures
// beside these. All of them: `build/bench/wl-bench --benchmark_filter=PingAfterCancel`.

#include "BenchSupport.h"
#include "McpPeer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

using cv::bench::anHour;
using cv::bench::McpPeer;
using cv::bench::tenMinutes;

QTemporaryDir &cancelFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// Twenty minutes of stereo 16-bit noise at 48 kHz (230 MB), made by sox once, on the disk.
const QString &twentyMinutes()
{
    static const QString path = [] {
        const QString wav = cancelFolder().filePath(QStringLiteral("long.wav"));
        return cv::bench::runCommand(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                                             "1200", "whitenoise", "vol", "0.25"})
                   ? wav
                   : QString();
    }();
    return path;
}

bool isBlockFile(const QString &name)
{
    return name.endsWith(QLatin1String(".cvblk"));
}

// The hidden side file of an atomic write, which is renamed over its target at the end.
bool isSideFile(const QString &name)
{
    return name.startsWith(QLatin1String(".~"));
}

// What a call writes under a folder: the files whose names `pick` takes that were not there
// when the watch began. Earlier calls' files (an undo step's audio, a cancelled call's side
// file not yet removed) stay out of it.
class NewFiles
{
public:
    NewFiles(QString folder, std::function<bool(const QString &)> pick)
        : m_folder(std::move(folder)), m_pick(std::move(pick))
    {
        visit([this](const QFileInfo &file) { m_before.insert(file.filePath()); });
    }

    qint64 bytes() const
    {
        qint64 bytes = 0;
        visit([&](const QFileInfo &file) { bytes += m_before.contains(file.filePath()) ? 0 : file.size(); });
        return bytes;
    }
    bool any() const
    {
        bool found = false;
        visit([&](const QFileInfo &file) { found = found || !m_before.contains(file.filePath()); });
        return found;
    }

private:
    void visit(const std::function<void(const QFileInfo &)> &each) const
    {
        QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (m_pick(it.fileName()))
                each(it.fileInfo());
        }
    }

    QString m_folder;
    std::function<bool(const QString &)> m_pick;
    QSet<QString> m_before;
};

// The median of five pings to the server at rest.
double pingAtRest(McpPeer &peer)
{
    std::vector<double> pings;
    for (int i = 0; i < 5; ++i)
        pings.push_back(peer.ping());
    std::sort(pings.begin(), pings.end());
    return pings[pings.size() / 2];
}

struct Cancelled {
    double pingMs = -1.0; // -1: the ping got no reply
    bool endedFirst = false;
};

// Cancels the call `id` and pings at once. A cancelled call gets no reply, so one that came by
// the ping's reply came before the cancel.
Cancelled cancelNow(McpPeer &peer, int id)
{
    const double ms = peer.pingAfterCancel(id);
    return {ms, peer.answered(id)};
}

Cancelled cancelAfter(McpPeer &peer, int id, double seconds)
{
    QThread::usleep(qint64(seconds * 1e6));
    return cancelNow(peer, id);
}

// Cancels once `reached` says so, looked at every 200 microseconds (or once the call ended, or
// after ten minutes).
Cancelled cancelWhen(McpPeer &peer, int id, const std::function<bool()> &reached)
{
    const auto t0 = cv::bench::Clock::now();
    while (!reached() && !peer.answered(id) && cv::bench::secondsSince(t0) < 600.0)
        QThread::usleep(200);
    return cancelNow(peer, id);
}

std::optional<QJsonObject> fileInfo(McpPeer &peer)
{
    return peer.call(QStringLiteral("file_info"));
}

bool documentUnmodified(McpPeer &peer)
{
    const std::optional<QJsonObject> info = fileInfo(peer);
    return info && !info->value(QStringLiteral("modified")).toBool();
}

// A call of one row, in a server of its own for each run: set up in the server (`prepare`),
// started with the arguments for the run's folder, cancelled once the files it makes hold
// `bytes` (or after `afterMs` when `bytes` is 0), and then `unchanged` tells whether it left
// everything as it was.
struct CancelRow {
    QString tool;
    std::function<QJsonObject(const QString &folder)> arguments;
    std::function<bool(McpPeer &, const QString &folder)> prepare;
    // Where the call writes: its settings' temporary folder (block files) or `folder` (side files).
    bool blocks = true;
    qint64 bytes = 0;
    int afterMs = 0;
    std::function<bool(McpPeer &, const QString &folder)> unchanged;
};

void pingAfterCancel(benchmark::State &state, const CancelRow &row)
{
    if (twentyMinutes().isEmpty()) {
        state.SkipWithError("sox could not make the twenty minutes");
        return;
    }
    std::vector<double> afterCancel, atRest;
    int endedFirst = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        McpPeer peer;
        if (!peer.ready() || !row.prepare(peer, folder.path())) {
            state.SkipWithError("the call could not be set up");
            return;
        }
        atRest.push_back(pingAtRest(peer));
        const NewFiles written(row.blocks ? peer.settings() : folder.path(), row.blocks ? isBlockFile : isSideFile);
        const int id = peer.request(QStringLiteral("tools/call"),
                                    QJsonObject{{"name", row.tool}, {"arguments", row.arguments(folder.path())}});
        const Cancelled cancelled = row.bytes > 0
                                        ? cancelWhen(peer, id, [&] { return written.bytes() >= row.bytes; })
                                        : cancelAfter(peer, id, row.afterMs / 1e3);
        if (cancelled.pingMs < 0) {
            state.SkipWithError("the ping after the cancel got no reply");
            return;
        }
        state.SetIterationTime(cancelled.pingMs / 1e3);
        if (cancelled.endedFirst) {
            ++endedFirst;
            continue;
        }
        if (!row.unchanged(peer, folder.path())) {
            state.SkipWithError(("a cancelled " + row.tool.toStdString() + " changed what it worked on").c_str());
            return;
        }
        afterCancel.push_back(cancelled.pingMs);
    }
    state.counters["ended_first"] = endedFirst;
    state.counters["mb_written_at_cancel"] = double(row.bytes) / 1e6;
    std::sort(atRest.begin(), atRest.end());
    const double rest = atRest.empty() ? 0.0 : atRest[atRest.size() / 2];
    state.counters["at_rest_ms"] = rest;
    if (afterCancel.empty())
        return;
    std::sort(afterCancel.begin(), afterCancel.end());
    const double median = afterCancel[afterCancel.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = afterCancel.back();
    state.counters["ratio"] = median > 0 ? rest / median : 0.0;
}

bool openLong(McpPeer &peer, const QString &)
{
    return peer.call(QStringLiteral("open_file"), QJsonObject{{"path", twentyMinutes()}}).has_value();
}

bool longUnmodified(McpPeer &peer, const QString &)
{
    return documentUnmodified(peer);
}

constexpr qint64 kGB = 1000 * 1000 * 1000;

void BM_PingAfterCancelOfAReverbMidRender(benchmark::State &state)
{
    pingAfterCancel(state, {QStringLiteral("apply_effect"),
                            [](const QString &) { return QJsonObject{{"effect", "studioReverb"}, {"range", "all"}}; },
                            openLong, true, 0, 1500, longUnmodified});
}

// Freeing 1.6 GB of temporary audio takes a good part of a second.
void BM_PingAfterCancelOfAConversionAt1_6GB(benchmark::State &state)
{
    pingAfterCancel(state, {QStringLiteral("edit"),
                            [](const QString &) { return QJsonObject{{"op", "convert"}, {"sample_rate", 192000}}; },
                            openLong, true, qint64(1.6 * double(kGB)), 0, longUnmodified});
}

// Eight channels of floats (1.84 GB) into a side file beside the target, cancelled once
// 1 GB is written, and once all of it is, when only bringing it to the disk is left; the
// file that was there must stay.
void pingAfterCancelOfAnExport(benchmark::State &state, qint64 bytes)
{
    static const QByteArray kOld = "the file that was there";
    const auto target = [](const QString &folder) { return QDir(folder).filePath(QStringLiteral("out.wav")); };
    const auto prepare = [target](McpPeer &peer, const QString &folder) {
        QFile old(target(folder));
        return old.open(QIODevice::WriteOnly) && old.write(kOld) > 0 && openLong(peer, folder);
    };
    const auto arguments = [target](const QString &folder) {
        return QJsonObject{{"path", target(folder)}, {"overwrite", true}, {"channel_count", 8}, {"bits", 32}, {"float", true}};
    };
    const auto unchanged = [target](McpPeer &, const QString &folder) {
        QFile old(target(folder));
        return old.open(QIODevice::ReadOnly) && old.readAll() == kOld;
    };
    pingAfterCancel(state, {QStringLiteral("export_file"), arguments, prepare, false, bytes, 0, unchanged});
}

void BM_PingAfterCancelOfAnExportAt1GB(benchmark::State &state)
{
    pingAfterCancelOfAnExport(state, kGB);
}

void BM_PingAfterCancelOfAnExportAtItsEnd(benchmark::State &state)
{
    pingAfterCancelOfAnExport(state, 1200LL * 48000 * 8 * 4);
}

// The first bytes of a file, as far as the edit of a save's row reaches.
QByteArray headOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(256 * 1024) : QByteArray();
}

// A save over the file itself after a small edit of its first second: 230 MB into a side file
// beside it, cancelled once all of it is written; the file must keep its old samples, and the
// document its edit.
void BM_PingAfterCancelOfASaveAtItsEnd(benchmark::State &state)
{
    const auto saved = [](const QString &folder) { return QDir(folder).filePath(QStringLiteral("saved.wav")); };
    const auto prepare = [saved](McpPeer &peer, const QString &folder) {
        return QFile::copy(twentyMinutes(), saved(folder))
               && peer.call(QStringLiteral("open_file"), QJsonObject{{"path", saved(folder)}})
               && peer.call(QStringLiteral("edit"),
                            QJsonObject{{"op", "gain"}, {"gain_db", -1}, {"range", QJsonArray{0, 48000}}});
    };
    const auto unchanged = [saved](McpPeer &peer, const QString &folder) {
        const std::optional<QJsonObject> info = fileInfo(peer);
        return info && info->value(QStringLiteral("modified")).toBool()
               && headOf(saved(folder)) == headOf(twentyMinutes());
    };
    pingAfterCancel(state, {QStringLiteral("save"), [](const QString &) { return QJsonObject(); }, prepare, false,
                            QFileInfo(twentyMinutes()).size(), 0, unchanged});
}

// Keeps the highest ping of the cancels a counter stands for; -1 while every one of them came
// after a call that had ended.
void keepHighest(benchmark::State &state, const std::string &counter, const Cancelled &cancelled)
{
    const bool first = state.counters.find(counter) == state.counters.end();
    const double ms = cancelled.endedFirst ? -1.0 : cancelled.pingMs;
    state.counters[counter] = first ? ms : std::max(state.counters[counter].value, ms);
}

std::string atPercent(int percent)
{
    return QStringLiteral("at_%1").arg(percent, 2, 10, QLatin1Char('0')).toStdString();
}

// The pictures of the sizes agents ask for, written to a file on the disk, cancelled at shares
// of the time a whole call takes (measured once first) and once their file is being written:
// the milliseconds the ping after each cancel waited (at_NN, writing), which should be a few on
// an idle core. The phases of a picture, in order, are reading the audio (the waveform) or
// touching the picture's memory (the spectrogram), drawing, encoding and writing.
struct PictureRow {
    const char *tool;
    int width, height;
    bool hour; // else ten minutes
};
const PictureRow kPictureRows[] = {
    {"render_waveform", 8192, 8192, true},
    {"render_waveform", 8192, 8192, false},
    {"render_spectrogram", 4096, 2048, false},
    {"render_spectrogram", 8192, 4096, false},
};

void BM_PingAfterCancelOfAPicture(benchmark::State &state)
{
    const PictureRow &row = kPictureRows[state.range(0)];
    const QString audio = row.hour ? anHour() : tenMinutes();
    QTemporaryDir pictures;
    if (audio.isEmpty() || !pictures.isValid()) {
        state.SkipWithError("the audio or the folder could not be made");
        return;
    }
    const QString tool = QString::fromLatin1(row.tool);
    const QString target = pictures.filePath(QStringLiteral("picture.png"));
    const QJsonObject arguments{{"width", row.width}, {"height", row.height}, {"output_path", target}};
    const QJsonObject call{{"name", tool}, {"arguments", arguments}};
    for (auto _ : state) {
        McpPeer peer;
        if (!peer.ready() || !peer.call(QStringLiteral("open_file"), {{"path", audio}})) {
            state.SkipWithError("the audio could not be opened");
            return;
        }
        state.counters["at_rest_ms"] = pingAtRest(peer);
        const auto t0 = cv::bench::Clock::now();
        if (!peer.call(tool, arguments)) {
            state.SkipWithError("the picture could not be drawn");
            return;
        }
        const double whole = cv::bench::secondsSince(t0);
        state.SetIterationTime(whole);
        state.counters["whole_s"] = whole;
        for (const int percent : {2, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95}) {
            const Cancelled cancelled =
                cancelAfter(peer, peer.request(QStringLiteral("tools/call"), call), whole * percent / 100);
            keepHighest(state, atPercent(percent), cancelled);
            keepHighest(state, "highest", cancelled);
        }
        // Once the side file is there: the file is written, flushed or about to be committed.
        const NewFiles sideFiles(pictures.path(), isSideFile);
        const Cancelled writing =
            cancelWhen(peer, peer.request(QStringLiteral("tools/call"), call), [&] { return sideFiles.any(); });
        keepHighest(state, "writing", writing);
        keepHighest(state, "highest", writing);
    }
}

// apply_effect over an hour, cancelled once 80 to 100 % of the audio it renders is written
// (as measured by a whole call first, then undone): the ping after each cancel (at_NN), and
// that the document stayed as it was. At 100 % only the last steps are left: the written file
// closed, its peaks finished.
void BM_PingAfterCancelOfAnEffectNearItsEnd(benchmark::State &state)
{
    if (anHour().isEmpty()) {
        state.SkipWithError("the hour-long file could not be written");
        return;
    }
    const QJsonObject arguments{{"effect", "amplify"}, {"params", QJsonObject{{"gain", -3}}}, {"range", "all"}};
    const QJsonObject call{{"name", "apply_effect"}, {"arguments", arguments}};
    for (auto _ : state) {
        McpPeer peer;
        if (!peer.ready() || !peer.call(QStringLiteral("open_file"), {{"path", anHour()}})) {
            state.SkipWithError("the hour could not be opened");
            return;
        }
        state.counters["at_rest_ms"] = pingAtRest(peer);
        const NewFiles wholeRender(peer.settings(), isBlockFile);
        const auto t0 = cv::bench::Clock::now();
        const bool applied = peer.call(QStringLiteral("apply_effect"), arguments).has_value();
        state.SetIterationTime(cv::bench::secondsSince(t0));
        const qint64 whole = wholeRender.bytes();
        if (!applied || !peer.call(QStringLiteral("undo"))) {
            state.SkipWithError("the effect could not be applied and undone");
            return;
        }
        for (const int percent : {80, 90, 95, 99, 100, 100, 100}) {
            const NewFiles rendered(peer.settings(), isBlockFile);
            const Cancelled cancelled = cancelWhen(peer, peer.request(QStringLiteral("tools/call"), call),
                                                   [&] { return rendered.bytes() >= whole * percent / 100; });
            if (cancelled.endedFirst && !peer.call(QStringLiteral("undo"))) {
                state.SkipWithError("an effect that ended before its cancel could not be undone");
                return;
            }
            if (!cancelled.endedFirst && !documentUnmodified(peer)) {
                state.SkipWithError("a cancelled apply_effect changed the file");
                return;
            }
            keepHighest(state, atPercent(percent), cancelled);
            keepHighest(state, "highest", cancelled);
        }
    }
}

} // namespace

BENCHMARK(BM_PingAfterCancelOfAReverbMidRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PingAfterCancelOfAConversionAt1_6GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfAnExportAt1GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfAnExportAtItsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfASaveAtItsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Each picture row once, the effect once: they cancel many times within a run.
BENCHMARK(BM_PingAfterCancelOfAPicture)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PingAfterCancelOfAnEffectNearItsEnd)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
