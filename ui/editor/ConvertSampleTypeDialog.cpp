/*
 * Turns a form of combo boxes and an editable gain table into one conversion request. The channel
 * choice selects a list of preset matrices, a preset fills the working matrix, and the table shows
 * that matrix in percent or decibels. Edits travel the other way: a changed cell is parsed to a
 * linear gain, stored, and the matrix is compared with the presets again. The linear gains are the
 * state that counts and the cell text is only drawn from them, so a flag keeps the table's own
 * updates from being read as edits.
 */
#include "ui/editor/ConvertSampleTypeDialog.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"
#include "media/ChannelMixSource.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

// One over the square root of two. One signal sent to two outputs at this gain keeps its total
// power, since 0.7071 squared is 0.5 and 0.5 + 0.5 = 1.
constexpr float minus3dB = 0.70710677f;
// Differs from 32 so that findData() can tell the two 32-bit items apart; spec() turns it back
// into a depth of 32 and a flag.
constexpr int floatDepth = 132; // the bit depth box's item for 32-bit float

// 1 on the diagonal of rows x columns, 0 elsewhere.
ConvertSampleTypeDialog::Matrix identity(int rows, int columns)
{
    ConvertSampleTypeDialog::Matrix matrix(rows, QList<float>(columns, 0.0f));
    // The shorter side ends the diagonal: 8 x 6 leaves rows 6 and 7 silent, 2 x 6 drops source
    // channels 2 to 5.
    for (int i = 0; i < std::min(rows, columns); ++i)
        matrix[i][i] = 1.0f;
    return matrix;
}

bool isIdentity(const ConvertSampleTypeDialog::Matrix &matrix)
{
    for (qsizetype r = 0; r < matrix.size(); ++r)
        for (qsizetype c = 0; c < matrix[r].size(); ++c)
            if (matrix[r][c] != (r == c ? 1.0f : 0.0f))
                return false;
    return true;
}

QList<float> row(std::initializer_list<float> values)
{
    return QList<float>(values);
}

} // namespace

ConvertSampleTypeDialog::ConvertSampleTypeDialog(int sourceRate, int sourceChannels, int sourceBitDepth,
                                                 bool sourceFloat, int dither, QWidget *parent)
    : QDialog(parent)
    , m_sourceChannels(std::max(1, sourceChannels))
{
    setObjectName(QStringLiteral("editor.dialog.convertSampleType"));
    setWindowTitle(tr("Convert Sample Type"));

    m_sampleRate = new QComboBox(this);
    m_sampleRate->setObjectName(QStringLiteral("sampleRate"));
    m_sampleRate->setEditable(true);
    for (const int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        m_sampleRate->addItem(QString::number(rate));
    m_sampleRate->setCurrentText(QString::number(sourceRate));

    m_quality = new QComboBox(this);
    m_quality->setObjectName(QStringLiteral("quality"));
    m_quality->addItem(tr("Fast"), 0);
    m_quality->addItem(tr("Medium"), 1);
    m_quality->addItem(tr("High"), 2);
    m_quality->addItem(tr("Best"), 3);
    m_quality->setCurrentIndex(2);

    m_channels = new QComboBox(this);
    m_channels->setObjectName(QStringLiteral("channels"));
    // The data 0 means no change: rebuildPresets() replaces it with the source count, and spec()
    // passes it on.
    m_channels->addItem(tr("Same as source (%1)").arg(core::layoutName(core::fromChannelCount(m_sourceChannels))), 0);
    m_channels->addItem(tr("Mono"), 1);
    m_channels->addItem(tr("Stereo"), 2);
    m_channels->addItem(tr("5.1"), 6);
    m_channels->addItem(tr("7.1"), 8);

    m_preset = new QComboBox(this);
    m_preset->setObjectName(QStringLiteral("preset"));
    m_matrixUnit = new QComboBox(this);
    m_matrixUnit->setObjectName(QStringLiteral("matrixUnit"));
    m_matrixUnit->addItems({tr("Percent"), tr("Decibels")});

    m_matrixTable = new QTableWidget(this);
    m_matrixTable->setObjectName(QStringLiteral("matrix"));
    m_matrixTable->setToolTip(tr("How much of each source channel (columns) goes into each new channel (rows)"));
    m_matrixTable->setMinimumHeight(88);
    m_matrixTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_bitDepth = new QComboBox(this);
    m_bitDepth->setObjectName(QStringLiteral("bitDepth"));
    m_bitDepth->addItem(tr("8-bit"), 8);
    m_bitDepth->addItem(tr("16-bit"), 16);
    m_bitDepth->addItem(tr("24-bit"), 24);
    m_bitDepth->addItem(tr("32-bit"), 32);
    m_bitDepth->addItem(tr("32-bit float"), floatDepth);
    // A float source looks up 132, since a depth of 32 would select the integer item. findData()
    // gives -1 when nothing matches, which becomes index 0.
    m_bitDepth->setCurrentIndex(std::max(0, m_bitDepth->findData(sourceFloat ? floatDepth : sourceBitDepth)));

    m_dither = new QComboBox(this);
    m_dither->setObjectName(QStringLiteral("dither"));
    m_dither->addItem(tr("None"), 0);
    m_dither->addItem(tr("Triangular"), 1);
    m_dither->addItem(tr("Noise shaped"), 2);
    m_dither->setToolTip(
        tr("Applied when the file is saved at an integer bit depth; audio stays 32-bit float while it is edited"));
    m_dither->setCurrentIndex(std::max(0, m_dither->findData(dither)));

    auto *layout = new QVBoxLayout(this);
    auto *top = new QFormLayout();
    top->addRow(tr("Sample rate (Hz):"), m_sampleRate);
    top->addRow(tr("Rate conversion quality:"), m_quality);
    top->addRow(tr("Channels:"), m_channels);
    top->addRow(tr("Channel mix:"), m_preset);
    top->addRow(tr("Show gains in:"), m_matrixUnit);
    layout->addLayout(top);
    layout->addWidget(m_matrixTable, 1);
    auto *bottom = new QFormLayout();
    bottom->addRow(tr("Bit depth:"), m_bitDepth);
    bottom->addRow(tr("Dither when saving:"), m_dither);
    layout->addLayout(bottom);

    const auto updateDither = [this] { m_dither->setEnabled(m_bitDepth->currentData().toInt() != floatDepth); };
    connect(m_bitDepth, &QComboBox::currentIndexChanged, this, updateDither);
    updateDither();
    connect(m_channels, &QComboBox::currentIndexChanged, this, [this] { rebuildPresets(); });
    // activated() fires only for a choice by the user, so the setCurrentIndex() calls in this
    // class do not come back through here.
    connect(m_preset, &QComboBox::activated, this, [this](int index) { applyPreset(index); });
    // Only the text is redrawn; the stored gains stay linear, so switching units back and forth
    // loses no precision.
    connect(m_matrixUnit, &QComboBox::currentIndexChanged, this, [this] { refreshMatrix(); });
    connect(m_matrixTable, &QTableWidget::cellChanged, this, [this](int r, int c) { cellEdited(r, c); });
    rebuildPresets();
    panels::addDialogButtons(this, layout, tr("OK"));
}

int ConvertSampleTypeDialog::dither() const
{
    return m_dither->currentData().toInt();
}

bool ConvertSampleTypeDialog::inDecibels() const
{
    return m_matrixUnit->currentIndex() == 1;
}

void ConvertSampleTypeDialog::rebuildPresets()
{
    int channels = m_channels->currentData().toInt();
    if (channels == 0)
        channels = m_sourceChannels;
    m_presets = presetsFor(m_sourceChannels, channels);
    m_preset->clear();
    for (const Preset &preset : std::as_const(m_presets))
        m_preset->addItem(preset.name);
    // Sits at index m_presets.size(), one past the last preset; applyPreset() and setGain() both
    // count on that.
    m_preset->addItem(tr("Custom"));
    if (!m_presets.isEmpty()) {
        m_matrix = m_presets.front().matrix;
        m_preset->setCurrentIndex(0);
        refreshMatrix();
    }
}

void ConvertSampleTypeDialog::applyPreset(int index)
{
    if (index < 0 || index >= m_presets.size())
        return;
    m_matrix = m_presets[index].matrix;
    m_preset->setCurrentIndex(index);
    refreshMatrix();
}

QString ConvertSampleTypeDialog::gainText(float gain) const
{
    if (!inDecibels())
        return core::numberText(std::round(double(gain) * 1000.0) / 10.0, 'g', 6);
    // The logarithm of 0 has no finite value; cellEdited() reads this text back as 0.
    if (gain == 0.0f)
        return QStringLiteral("-inf");
    // The sign cannot go into a logarithm and is told in words: a gain of -0.5 gives about -6.0
    // and the note.
    const QString db = core::fixedText(20.0 * std::log10(std::abs(double(gain))), 1);
    return gain < 0.0f ? tr("%1 (inverted)").arg(db) : db;
}

void ConvertSampleTypeDialog::refreshMatrix()
{
    // Each setItem() below emits cellChanged(), which cellEdited() must ignore, or it would parse
    // the rounded text and overwrite the exact gains.
    m_updating = true;
    const int rows = int(m_matrix.size());
    m_matrixTable->setRowCount(rows);
    m_matrixTable->setColumnCount(m_sourceChannels);
    const core::ChannelLayout source = core::fromChannelCount(m_sourceChannels);
    const core::ChannelLayout target = core::fromChannelCount(rows);
    QStringList columns;
    for (int c = 0; c < m_sourceChannels; ++c)
        columns.append(tr("from %1").arg(core::channelName(source, c)));
    QStringList rowNames;
    for (int r = 0; r < rows; ++r)
        rowNames.append(core::channelName(target, r));
    m_matrixTable->setHorizontalHeaderLabels(columns);
    m_matrixTable->setVerticalHeaderLabels(rowNames);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < m_sourceChannels; ++c) {
            auto *cell = new QTableWidgetItem(gainText(c < m_matrix[r].size() ? m_matrix[r][c] : 0.0f));
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_matrixTable->setItem(r, c, cell);
        }
    }
    m_updating = false;
}

void ConvertSampleTypeDialog::cellEdited(int row, int column)
{
    if (m_updating || row < 0 || row >= m_matrix.size() || column < 0 || column >= m_matrix[row].size())
        return;
    const QTableWidgetItem *cell = m_matrixTable->item(row, column);
    QString text = cell ? cell->text().trimmed().toLower() : QString();
    text.remove(QLatin1Char('%'));
    // The unit may be typed or left out: "-6 dB" becomes "-6 " here, and the next trim removes the
    // space. The text is already lower case.
    text.remove(QLatin1String("db"));
    text = text.trimmed();
    // Text that cannot be read keeps this value, and so does an untouched "-6.0 (inverted)", which
    // is not a number.
    float gain = m_matrix[row][column];
    bool ok = false;
    if (inDecibels()) {
        if (text.isEmpty() || text.startsWith(QLatin1String("-inf")) || text == QLatin1String("off")) {
            gain = 0.0f;
        } else if (const double db = text.toDouble(&ok); ok) {
            // Decibels cannot carry the sign, so an inverted gain has to be typed in percent. -6
            // gives about 0.501, and the ceiling of 24 gives about 15.85.
            gain = float(std::pow(10.0, std::clamp(db, -144.0, 24.0) / 20.0));
        }
    } else if (text.isEmpty()) {
        gain = 0.0f;
    } else if (const double percent = text.toDouble(&ok); ok) {
        gain = float(std::clamp(percent, -1600.0, 1600.0) / 100.0);
    }
    // Called for unreadable text too, so that the cell goes back to showing the stored gain.
    setGain(row, column, gain);
}

void ConvertSampleTypeDialog::setGain(int row, int column, float gain)
{
    if (row < 0 || row >= m_matrix.size() || column < 0 || column >= m_matrix[row].size())
        return;
    m_matrix[row][column] = gain;
    // The first exact match wins. With none, find_if() returns the end, whose distance is the
    // index of Custom.
    const auto same = std::find_if(m_presets.cbegin(), m_presets.cend(),
                                   [this](const Preset &preset) { return preset.matrix == m_matrix; });
    m_preset->setCurrentIndex(int(same - m_presets.cbegin()));
    m_updating = true;
    if (QTableWidgetItem *cell = m_matrixTable->item(row, column))
        cell->setText(gainText(gain));
    m_updating = false;
}

services::ConvertSpec ConvertSampleTypeDialog::spec() const
{
    services::ConvertSpec spec;
    spec.quality = 2;
    bool ok = false;
    const int rate = m_sampleRate->currentText().trimmed().toInt(&ok, 10);
    // Text such as "44.1" fails to parse as a whole number and 4000 is below the range; both give
    // 0.
    spec.sampleRate = ok && rate >= 8000 && rate <= 192000 ? rate : 0;
    const int channels = m_channels->currentData().toInt();
    spec.channels = channels == m_sourceChannels ? 0 : channels;
    // Swapping stereo leaves channels at 0 but still needs its matrix. With the same count and an
    // identity matrix nothing is mixed, so none is set.
    if (spec.channels != 0 || !isIdentity(m_matrix))
        spec.mixMatrix = m_matrix;
    const int depth = m_bitDepth->currentData().toInt();
    spec.floatSamples = depth == floatDepth;
    spec.bitDepth = spec.floatSamples ? 32 : depth;
    spec.quality = m_quality->currentData().toInt();
    return spec;
}

// The order of the tests matters, as the first that fits returns. Each path returns at least one
// preset, and the dialog starts with the front one.
QList<ConvertSampleTypeDialog::Preset> ConvertSampleTypeDialog::presetsFor(int s, int n)
{
    const Preset standard{tr("Standard"), media::defaultMixMatrix(s, n)};
    const auto silentRows = [](Matrix matrix, std::initializer_list<int> rows) {
        for (const int r : rows)
            std::fill(matrix[r].begin(), matrix[r].end(), 0.0f);
        return matrix;
    };
    if (s == n) {
        QList<Preset> presets{{tr("Unchanged"), identity(n, n)}};
        if (s == 2)
            presets.append({tr("Swap left and right"), {row({0, 1}), row({1, 0})}});
        return presets;
    }
    // With 1 in both channels the average gives 1, while the -3 dB sum gives about 1.41 and can
    // pass full scale.
    if (s == 2 && n == 1)
        return {standard,
                {tr("Average of left and right"), {row({0.5f, 0.5f})}},
                {tr("Sum, -3 dB"), {row({minus3dB, minus3dB})}},
                {tr("Left only"), {row({1, 0})}},
                {tr("Right only"), {row({0, 1})}}};
    if (s == 2 && (n == 6 || n == 8)) {
        Matrix derived = identity(n, 2);
        derived[2] = row({0.5f, 0.5f});
        return {standard, {tr("Fronts only"), identity(n, 2)}, {tr("Fronts and a derived center"), derived}};
    }
    if (s == 2)
        return {standard};
    // Mono and stereo sources have returned by now, so from the dialog s is 3 or more; six
    // channels get 1/6 each.
    if (n == 1)
        return {standard, {tr("Average of all channels"), {QList<float>(s, 1.0f / float(s))}}};
    if (s == 1 && n == 2)
        return {standard,
                {tr("Mono to every channel"), {row({1}), row({1})}},
                {tr("Mono to both, -3 dB"), {row({minus3dB}), row({minus3dB})}}};
    if (s == 1) {
        Matrix front(n, row({0}));
        front[0] = front[1] = row({1});
        return {standard, {tr("Mono to every channel"), Matrix(n, row({1}))}, {tr("Mono to the front pair"), front}};
    }
    // The ITU rows add one front, the center and one surround, up to 1 + 0.7071 + 0.7071 = 2.41 at
    // full scale; column 3 stays 0, which leaves out the LFE.
    if (s == 6 && n == 2)
        return {standard,
                {tr("ITU downmix (LFE off)"),
                 {row({1, 0, minus3dB, 0, minus3dB, 0}), row({0, 1, minus3dB, 0, 0, minus3dB})}},
                {tr("Front left and right only"), identity(2, 6)}};
    if (s == 6 && n == 8) {
        // Rows 4 and 5 are the backs and 6 and 7 the sides. The identity would feed the surrounds
        // to the backs, so those rows are cleared before the sides get them.
        Matrix sides = silentRows(identity(8, 6), {4, 5});
        sides[6] = row({0, 0, 0, 0, 1, 0});
        sides[7] = row({0, 0, 0, 0, 0, 1});
        Matrix both = identity(8, 6);
        both[4] = both[6] = row({0, 0, 0, 0, minus3dB, 0});
        both[5] = both[7] = row({0, 0, 0, 0, 0, minus3dB});
        return {standard,
                {tr("5.1 to 7.1 (surrounds to the sides)"), sides},
                {tr("5.1 to 7.1 (surrounds to sides and backs, -3 dB)"), both}};
    }
    if (s == 8 && n == 2)
        return {standard,
                {tr("ITU downmix (LFE off)"),
                 {row({1, 0, minus3dB, 0, minus3dB, 0, minus3dB, 0}), row({0, 1, minus3dB, 0, 0, minus3dB, 0, minus3dB})}},
                {tr("Front left and right only"), identity(2, 8)}};
    if (s == 8 && n == 6) {
        // The identity drops source channels 6 and 7; both presets then bring them in by replacing
        // rows 4 and 5.
        Matrix folded = identity(6, 8);
        folded[4] = row({0, 0, 0, 0, minus3dB, 0, minus3dB, 0});
        folded[5] = row({0, 0, 0, 0, 0, minus3dB, 0, minus3dB});
        Matrix sides = identity(6, 8);
        sides[4] = row({0, 0, 0, 0, 0, 0, 1, 0});
        sides[5] = row({0, 0, 0, 0, 0, 0, 0, 1});
        return {standard,
                {tr("7.1 to 5.1 (back and side to surround, -3 dB)"), folded},
                {tr("7.1 to 5.1 (sides only)"), sides}};
    }
    return {standard};
}

} // namespace cv::ui::editor
