#pragma once

// The editor's command set over an attached hub with a view, a file made by sox, the
// document's samples read back, and the dialog hook answering the dialogs the commands open.

#include "ViewFixture.h"

#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "ui/editor/Actions.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QDialog>

#include <functional>
#include <vector>

namespace cv::test {

using Channels = std::vector<std::vector<float>>;

// Answers every dialog run through the framework while it lives: fills it in, then presses
// OK (which the dialog may refuse) or Cancel. Records the object names of the dialogs seen.
class DialogAnswer
{
public:
    explicit DialogAnswer(std::function<void(QDialog *)> fill, bool accept = true)
    {
        ui::panels::dialogHooks().execDialog = [this, fill, accept](QDialog *dialog) {
            seen.append(dialog->objectName());
            if (fill)
                fill(dialog);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
            return dialog->result();
        };
    }
    ~DialogAnswer() { ui::panels::dialogHooks().execDialog = nullptr; }
    QStringList seen;
};

struct CommandsFixture : ViewFixture {
    services::WaveItem *item = nullptr;

    ui::editor::Actions *actions() const { return hub.actions(); }
    QAction *action(const char *id) const
    {
        QAction *found = hub.actions()->action(QLatin1String(id));
        EXPECT_TRUE(found) << id;
        return found;
    }
    void trigger(const char *id) const
    {
        if (QAction *found = action(id))
            found->trigger();
    }
    // Triggered although its state says no, as a key pressed before the states caught up
    // with a change would: the handler's own checks and the services' refusals answer.
    void force(const char *id) const
    {
        if (QAction *found = action(id)) {
            found->setEnabled(true);
            found->trigger();
        }
    }

    // A stereo file of one second at 44100 Hz: 441 Hz left, 883 Hz right, at 0.4.
    void openStereo()
    {
        item = open(soxFile(QStringLiteral("stereo.wav"), 44100, 2,
                            {"1", "sine", "441", "sine", "883", "vol", "0.4"}));
        ASSERT_TRUE(item);
        makeView(866, 466);
    }
    Channels decoded() const { return soxSamples(path(QStringLiteral("stereo.wav")), 2); }

    void select(qint64 start, qint64 length) const { item->selection()->setRange({start, length}); }
    model::FrameRange selected() const { return item->selection()->state().range; }

    Channels samples() const
    {
        model::WaveDocument *doc = item->document();
        const qint64 n = doc->length();
        Channels data(size_t(doc->channelCount()), std::vector<float>(size_t(n)));
        std::vector<float *> pointers;
        for (auto &c : data)
            pointers.push_back(c.data());
        model::DocumentSource source(doc->data(), store());
        EXPECT_TRUE(source.read(0, n, pointers.data()));
        return data;
    }
    QStringList history() const { return item->document()->historyTexts().mid(1); }
    bool settle() const
    {
        return waitUntil([this] { return !item || !item->isBusy(); });
    }
};

// The largest difference between two sets of channels; infinity when their shapes differ.
inline double maxDifference(const Channels &a, const Channels &b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max(worst, double(std::abs(a[c][i] - b[c][i])));
    }
    return worst;
}

} // namespace cv::test
