#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QApplication;
class QPainter;
class QWidget;

// The look of the desktop program in its dark and light modes: the Fusion style, the
// application font, palette and style sheet, 63 named colour roles, 16 label colours and
// the kit's SVG icons tinted with a role colour. Everything here is process-wide and for
// the main thread only; its caches are not locked.
namespace cv::ui::Theme {

// Numbered as stored in the role table; the names appear in style-sheet placeholders.
enum Role : int {
    window, panel, panelHeader, canvas, input, text, textDim, textBright, textDisabled,
    accent, accentText, selection, selectionText, border, borderLight, hover, pressed,
    gridBackground, gridCell, gridCellSelected, gridCellActive,
    labelRed, labelYellow, labelAqua, labelPink, labelLavender, labelPeach, labelSeaFoam,
    labelBlue, labelGreen, labelPurple, labelOrange, labelBrown, labelFuchsia, labelCyan,
    labelSandstone, labelDarkGreen,
    histogramBackground, histogramRed, histogramGreen, histogramBlue, histogramLuma,
    sliderGroove, sliderHandle, warning, error, success, toastBackground, toastText,
    timelineRow, timelineRowAlt, timelineRuler, layerBar, workArea, cachedFrames,
    currentTime, keyframe, keyframeSelected, graphGrid, marker, expressionText,
    transparencyLight, transparencyDark,
    RoleCount
};

// Makes the icons and the application icon reachable under ":/wl/"; later calls do nothing.
void registerResources();

// Applies a mode to the whole application and tells ThemeNotifier.
void apply(QApplication *app, bool light);
bool isLight();
int mode(); // 0 dark, 1 light

QString roleName(int role); // empty outside the table
// Outside 0..62 these give an invalid colour.
QColor color(int role);
QColor colorFor(int role, bool light);
// Labels 1..16 are roles labelRed..labelDarkGreen; other numbers give an invalid colour and "None".
QColor labelColor(int label);
QString labelColorName(int label);

QFont font();
QFont boldFont();
QFont smallFont();

QString styleSheet(bool light);

QString iconPath(const QString &name);
bool hasIcon(const QString &name);
QByteArray iconData(const QString &name); // empty for an unknown name, which is warned about once
QIcon icon(const QString &name);          // null for an unknown name
void paintIcon(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color);
QPixmap iconPixmap(const QString &name, int logicalSize, qreal devicePixelRatio, const QColor &color);

QIcon appIcon();
QPixmap appPixmap(int logicalSize, qreal devicePixelRatio);

// Repaints the widget after every switch, for as long as the widget lives.
void updateOnChange(QWidget *widget);

} // namespace cv::ui::Theme
