/*
 * Keeps the central view, edit tool and time format, announces changes to them, and converts tool
 * ids and time formats to and from the forms used on the property bus. Each setter compares,
 * stores, then emits. The conversions are static and touch no state, so a bus reader converts a
 * value first and then passes it to a setter.
 */
#include "ui/kit/UiState.h"

namespace cv::ui {

namespace {
const QLatin1String busTimeSelection("timeSelection");
}

UiState::UiState(QObject *parent)
    : QObject(parent)
{
}

void UiState::setActiveView(View view)
{
    if (view == m_activeView)
        return;
    // Stored before the signal, so a slot that calls activeView() sees the new view, and one that
    // sets the same view again returns at the check above.
    m_activeView = view;
    emit activeViewChanged(view);
}

void UiState::setTool(const QString &toolId)
{
    if (toolId.isEmpty() || toolId == m_toolId)
        return;
    m_toolId = toolId;
    emit toolChanged(toolId);
}

void UiState::setTimeFormat(TimeFormat format)
{
    if (format == m_timeFormat)
        return;
    m_timeFormat = format;
    emit timeFormatChanged(format);
}

UiState::TimeFormat UiState::timeFormatFromIndex(int index)
{
    switch (static_cast<core::TimeFormat>(index)) {
    case core::TimeFormat::samples:
        return Samples;
    case core::TimeFormat::smpte24:
    case core::TimeFormat::smpte25:
    case core::TimeFormat::smpte2997:
    case core::TimeFormat::smpte30:
        return Smpte;
    case core::TimeFormat::barsBeats:
        return BarsBeats;
    case core::TimeFormat::decimal:
        break;
    }
    return Decimal;
}

core::TimeFormat UiState::coreTimeFormat(TimeFormat format)
{
    switch (format) {
    case Samples:
        return core::TimeFormat::samples;
    case Smpte:
        return core::TimeFormat::smpte30;
    case BarsBeats:
        return core::TimeFormat::barsBeats;
    case Decimal:
    // Seconds shares the decimal index, so a round trip through timeFormatFromIndex gives Decimal,
    // not Seconds.
    case Seconds:
        break;
    }
    return core::TimeFormat::decimal;
}

QString UiState::toolIdForBus(const QString &toolId)
{
    return toolId == timeSelectionTool ? QString(busTimeSelection) : toolId;
}

QString UiState::toolIdFromBus(const QString &busValue)
{
    return busValue == busTimeSelection ? timeSelectionTool : busValue;
}

} // namespace cv::ui
