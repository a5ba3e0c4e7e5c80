#pragma once

// The editor's small panels over an attached hub and a waveform view of their own, each
// panel widget made on demand and shown (never on a screen), with the editor's own commands
// (the attached hub makes them).

#include "ViewFixture.h"

#include "ui/editor/Transport.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace cv::test {

struct PanelsFixture : ViewFixture {
    std::vector<std::unique_ptr<QWidget>> widgets;

    ~PanelsFixture() { widgets.clear(); }

    template <typename Widget>
    Widget *make(int width = 0)
    {
        auto widget = std::make_unique<Widget>(&hub);
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        if (width > 0)
            widget->resize(width, widget->sizeHint().height());
        widget->show();
        Widget *raw = widget.get();
        widgets.push_back(std::move(widget));
        return raw;
    }

    ui::editor::Transport *transport() { return hub.transport(); }

    // A 2 s sine at 48 kHz (96000 frames) in a view whose content column is 800 pixels wide,
    // so that the whole file is 120 frames a pixel.
    services::WaveItem *openTwoSecondsInView()
    {
        services::WaveItem *item = openSox(QStringLiteral("a.wav"), 1, {"2", "sine", "440"});
        makeView(866, 400);
        return item;
    }

    template <typename Child>
    static Child *child(QWidget *parent, const char *name)
    {
        auto *found = parent->findChild<Child *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // What a user does in a field: select its text, type over it and press Return.
    static void typeInto(QWidget *field, const QString &text)
    {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

} // namespace cv::test
