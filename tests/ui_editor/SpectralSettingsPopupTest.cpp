// The spectral settings popup: it shows the settings in force, every change is written to the
// preferences and reaches the spectrogram tiles at once, and reopening it after a change made
// elsewhere shows the new values without writing them back.

#include "ViewFixture.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/SpectralSettingsPopup.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>

using namespace cv;
using cv::ui::editor::SpectralSettings;
using cv::ui::editor::SpectralSettingsPopup;

namespace {

template<typename T>
T *field(QWidget *popup, const char *name)
{
    T *widget = popup->findChild<T *>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

} // namespace

TEST(SpectralSettingsPopup, ShowsTheSettingsAndAppliesEveryChangeAtOnce)
{
    test::ViewFixture f;
    f.session->preferences()->setValue(QStringLiteral("editor/spectral/fftSize"), 64); // not offered
    f.session->preferences()->setValue(QStringLiteral("editor/spectral/logScale"), true);
    test::ProbeView *view = f.makeView(866, 466);
    SpectralSettingsPopup popup(view, view);
    EXPECT_EQ(popup.objectName(), QStringLiteral("editor.spectralSettings"));
    EXPECT_TRUE(popup.windowFlags() & Qt::Popup);

    auto *fft = field<QComboBox>(&popup, "fftSize");
    auto *window = field<QComboBox>(&popup, "window");
    auto *colors = field<QComboBox>(&popup, "colorMap");
    auto *range = field<QDoubleSpinBox>(&popup, "range");
    auto *scale = field<QComboBox>(&popup, "scale");
    ASSERT_TRUE(fft && window && colors && range && scale);
    QStringList sizes;
    for (int i = 0; i < fft->count(); ++i)
        sizes.append(fft->itemText(i));
    EXPECT_EQ(sizes, (QStringList{"256", "512", "1024", "2048", "4096", "8192", "16384"}));
    EXPECT_EQ(window->itemText(4), QStringLiteral("Blackman-Harris"));
    EXPECT_EQ(window->count(), 7);
    EXPECT_EQ(colors->count(), 4);
    EXPECT_EQ(range->suffix(), QStringLiteral(" dB"));
    EXPECT_EQ(range->minimum(), 20.0);
    EXPECT_EQ(range->maximum(), 160.0);
    EXPECT_EQ(range->singleStep(), 6.0);
    auto *form = qobject_cast<QFormLayout *>(popup.layout());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(form->labelForField(fft))->text(), QStringLiteral("FFT size:"));
    EXPECT_EQ(qobject_cast<QLabel *>(form->labelForField(scale))->text(), QStringLiteral("Frequency axis:"));

    // The stored 64 is not in the list: the first size shows, and nothing was written.
    EXPECT_EQ(fft->currentIndex(), 0);
    EXPECT_EQ(window->currentIndex(), 4);
    EXPECT_EQ(scale->currentText(), QStringLiteral("Logarithmic"));
    EXPECT_EQ(range->value(), 120.0);
    EXPECT_EQ(view->spectralTiles()->settings().fftSize, 64);

    // Picking the 256 shown stores it.
    emit fft->activated(0);
    EXPECT_EQ(view->spectralTiles()->settings().fftSize, 256);
    EXPECT_EQ(f.session->preferences()->value(QStringLiteral("editor/spectral/fftSize")).toInt(), 256);

    // Each change goes to the tiles and the settings at once.
    QSignalSpy appearance(f.session->preferences(), &services::Preferences::appearanceChanged);
    fft->setCurrentIndex(3);
    EXPECT_EQ(view->spectralTiles()->settings(), (SpectralSettings{2048, 4, true, 0, 120.0}));
    colors->setCurrentIndex(2);
    range->setValue(78.0);
    scale->setCurrentIndex(0);
    window->setCurrentIndex(1);
    EXPECT_EQ(view->spectralTiles()->settings(), (SpectralSettings{2048, 1, false, 2, 78.0}));
    EXPECT_GE(appearance.count(), 2); // colour map and range are appearance settings others follow
    f.session->preferences()->sync();
    {
        QSettings ini(f.settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(ini.value("editor/spectral/fftSize").toInt(), 2048);
        EXPECT_EQ(ini.value("editor/spectral/window").toInt(), 1);
        EXPECT_EQ(ini.value("editor/spectral/logScale").toBool(), false);
        EXPECT_EQ(ini.value("appearance/spectrogramColorMap").toInt(), 2);
        EXPECT_EQ(ini.value("appearance/spectrogramRangeDb").toDouble(), 78.0);
    }

    // Changed elsewhere, then the popup reopened: it shows the new values and writes nothing.
    f.session->preferences()->setSpectrogramRangeDb(144.0);
    f.session->preferences()->setValue(QStringLiteral("editor/spectral/fftSize"), 256);
    view->loadSpectralSettings();
    QSignalSpy changed(f.session->preferences(), &services::Preferences::changed);
    QSignalSpy appearanceAgain(f.session->preferences(), &services::Preferences::appearanceChanged);
    popup.sync();
    EXPECT_EQ(range->value(), 144.0);
    EXPECT_EQ(fft->currentText(), QStringLiteral("256"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(appearanceAgain.count(), 0);
}
