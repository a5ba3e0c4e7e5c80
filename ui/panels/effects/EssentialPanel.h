#pragma once

#include "core/ParamValues.h"
#include "model/EffectRack.h"
#include "services/OpResult.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/PanelBase.h"

#include <QHash>
#include <QSet>
#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace cv::core {
struct EffectDescriptor;
}

namespace cv::ui {
class SliderRow;
}

namespace cv::ui::panels {

class OperationBar;

// The controls of the "Essential Basics" panel, in the order their effects keep in a rack.
enum EssentialKind : int {
    EssentialRumble = 0,
    EssentialHum = 1,
    EssentialNoise = 2,
    EssentialDeEss = 3,
    EssentialEq = 4,
    EssentialDynamics = 5,
    EssentialReverb = 6,
    EssentialKindCount = 7,
};

// The highest true peak, in dBTP, that a session's loudness match may raise a clip to.
inline constexpr double kMatchTruePeakCeiling = -1.0;

// The translated label of a kind; empty outside the table.
QString essentialLabel(int kind);
// "Essential: <label>": the mark of the panel's own effects and the undo text of a drag.
QString essentialTag(int kind);
QString essentialEffectIdOf(int kind);
// What follows "<tag> - " in a preset name; empty when it does not begin so.
QString essentialPresetSuffix(const QString &presetName, int kind);
// The first effect of the kind's effect whose preset name begins with its tag; null when none.
const model::EffectInstance *findEssentialEffect(const model::EffectRack &rack, int kind);
const core::EffectDescriptor *essentialDescriptor(int kind);
// The default of every number parameter of the effect.
core::ParamValues defaultNumbers(const core::EffectDescriptor &descriptor);
// The loudness target of an audio type (0 Dialogue .. 3 Ambience), in LUFS.
double essentialTargetLufs(int audioType);
// Whether the audio type shows the kind's row.
bool essentialRowShown(int audioType, int kind);
// The gain a loudness match gives a clip: the target minus the measured loudness, lowered
// where needed so that the measured true peak plus the gain stays at the ceiling. *limited
// says whether it was lowered.
double essentialMatchGain(double targetLufs, double integratedLufs, double truePeakDb, bool *limited);

// "Essential Basics": one-control repair and polish, each control one effect of a fixed kind
// in the rack of the open file or of one session track, recognised by its preset name; and
// Auto-Match, which brings the file or the selected clips to the audio type's loudness.
// Main thread only.
class EssentialPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit EssentialPanel(QObject *parent = nullptr);
    ~EssentialPanel() override;

    // Each of these builds the controls first: the target and the presets live with them.
    RackTarget *target();
    int audioType();
    void setAudioType(int index);
    // The number of operations started.
    int autoMatch();
    // The parameters a control value gives, starting from `base`.
    core::ParamValues essentialParams(int kind, double value, const core::ParamValues &base);

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void sessionChanged(const model::SessionChange &change) override;

private:
    void addSectionHeader(QVBoxLayout *layout, const QString &text);
    SliderRow *addSliderRow(QVBoxLayout *layout, int kind, int maximum, const QString &suffix, QWidget *trailing);
    void updateTarget();
    void refreshView();
    void applyEssential(int kind, double value);
    double sliderValueFromRack(int kind) const;
    void onOperationFinished(int operationId, const services::OpResult &result);
    void applyMatchGains();

    QPointer<RackTarget> m_target;
    int m_audioType = 0;
    QComboBox *m_typeCombo = nullptr;
    QLabel *m_targetLabel = nullptr;
    QPushButton *m_autoMatchButton = nullptr;
    QHash<int, SliderRow *> m_sliders;
    QHash<int, QWidget *> m_rows;
    QComboBox *m_humBaseCombo = nullptr;
    QComboBox *m_eqCombo = nullptr;
    QComboBox *m_reverbCombo = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_showRackButton = nullptr;
    OperationBar *m_operationBar = nullptr;
    QHash<int, quint64> m_pendingLoudness;
    QHash<quint64, double> m_matchGains;
    QSet<quint64> m_limitedClips; // clips whose gain the true-peak ceiling lowered
    QPointer<QObject> m_matchItem;
    bool m_settingsRead = false;
    bool m_updating = false;
};

} // namespace cv::ui::panels
