#pragma once

#include "core/Types.h"
#include "ui/multitrack/TrackControlBinding.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace cv::model {
struct Track;
}

namespace cv::ui::multitrack {

class Controller;
class DbField;
class EqThumb;
class Fader;
class FlatButton;
class Knob;
class LetterButton;
class MeterBar;
class PanField;
class RackStrip;
class SendsStrip;

// One console channel of the mixer: name, rack slots, EQ thumbnail, sends, pan, fader with
// its meter, dB field, mute, solo, arm and monitor, automation mode and output. It edits what
// the track header edits, through the same gestures and commands. Main thread only.
class ChannelStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWideWidth = 108;
    static constexpr int kNarrowWidth = 72;

    ChannelStrip(Controller *controller, core::Id trackId, QWidget *parent = nullptr);

    core::Id trackId() const { return m_trackId; }
    const model::Track *track() const;
    void refresh();
    void refreshValues();
    void setWide(bool wide);
    bool isWide() const { return m_wide; }
    // Without the effect rack and the sends and their captions: the strip of a mixer too low
    // for the whole one, which keeps the fader's travel and the rows under it in view.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // The height the rack and the sends with their captions take in the strip.
    int sectionsHeight() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPointer<Controller> m_controller;
    core::Id m_trackId;
    QLineEdit *m_nameEdit;
    RackStrip *m_rack;
    SendsStrip *m_sends;
    EqThumb *m_eqThumb;
    Knob *m_panKnob;
    PanField *m_panField;
    Fader *m_fader;
    MeterBar *m_meter;
    DbField *m_volumeField;
    LetterButton *m_muteButton;
    LetterButton *m_soloButton;
    LetterButton *m_armButton;
    LetterButton *m_monitorButton;
    FlatButton *m_automationModeButton;
    FlatButton *m_outputButton;
    QGridLayout *m_buttonGrid;
    QLabel *m_fxLabel;
    QLabel *m_sendsLabel;
    std::unique_ptr<TrackControlBinding> m_binding;
    QColor m_color;
    bool m_wide = true;
    bool m_compact = false;
};

// The mixer page: a strip per audio track and bus in session order, scrolled sideways, and the
// master's strip fixed at the right; without a bound session, a note that says what it shows.
// Strips are reused across rebuilds. Main thread only.
class MixerView : public QWidget
{
    Q_OBJECT
public:
    explicit MixerView(Controller *controller, QWidget *parent = nullptr);
    ~MixerView() override;

    Controller *controller() const { return m_controller.data(); }
    ChannelStrip *strip(core::Id trackId) const { return m_strips.value(trackId); }
    ChannelStrip *masterStrip() const { return m_masterStrip; }
    // The strips in the order they stand, left to right, without the master's.
    QList<ChannelStrip *> orderedStrips() const;

public slots:
    void rebuild();
    void resetStrips();
    void refreshStrips();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // What the page says without a bound session: where the tracks are to be found.
    void updateEmptyNote();
    void forEachStrip(const std::function<void(ChannelStrip *)> &action) const;
    void fitStripHeight();
    // Whole strips where the page has their height, compact ones where it has not.
    void chooseStripForm();

    QPointer<Controller> m_controller;
    QScrollArea *m_scrollArea;
    QLabel *m_emptyNote;
    QWidget *m_stripHost;
    QHBoxLayout *m_stripLayout;
    QHBoxLayout *m_outerLayout;
    QHash<core::Id, ChannelStrip *> m_strips;
    ChannelStrip *m_masterStrip = nullptr;
    core::Id m_masterTrackId = 0;
    QList<core::Id> m_stripOrder;
    int m_wholeHeight = 0; // the page's height with whole strips; 0 without strips
};

} // namespace cv::ui::multitrack
