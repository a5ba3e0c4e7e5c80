#include "ui/dialogs/PreferencesDialog.h"

#include "services/Preferences.h"
#include "services/Session.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace cv::ui {

PreferencesDialog::PreferencesDialog(services::Session *session, services::DeviceService *, QWidget *parent)
    : QDialog(parent), m_session(session), m_themeInForce(session->preferences()->theme())
{
    setObjectName(QStringLiteral("preferencesDialog"));
    setWindowTitle(tr("Preferences"));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout();
    m_pages = new QListWidget(this);
    m_pages->setObjectName(QStringLiteral("preferencesPages"));
    m_pages->setFixedWidth(190);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("preferencesStack"));
    row->addWidget(m_pages, 0);
    row->addWidget(m_stack, 1);
    layout->addLayout(row, 1);

    for (const auto &[id, title] : pageTable()) {
        auto *page = new QWidget(m_stack);
        page->setObjectName(QStringLiteral("preferencesPage.") + id);
        auto *form = new QFormLayout(page);
        form->setContentsMargins(16, 8, 8, 8);
        if (id == QLatin1String("appearance")) {
            m_theme = new QComboBox(page);
            m_theme->setObjectName(QStringLiteral("preferences.theme"));
            m_theme->addItem(tr("Dark"), QStringLiteral("dark"));
            m_theme->addItem(tr("Light"), QStringLiteral("light"));
            m_theme->setCurrentIndex(m_themeInForce == QLatin1String("light") ? 1 : 0);
            connect(m_theme, &QComboBox::currentIndexChanged, this,
                    [this] { emit themePreview(m_theme->currentData().toString()); });
            form->addRow(tr("Theme:"), m_theme);
        }
        m_stack->addWidget(page);
        auto *entry = new QListWidgetItem(title, m_pages);
        entry->setData(Qt::UserRole, id);
    }
    connect(m_pages, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_pages->setCurrentRow(0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    layout->addWidget(buttons);
    resize(760, 480);
}

QList<QPair<QString, QString>> PreferencesDialog::pageTable()
{
    return {{QStringLiteral("general"), tr("General")},
            {QStringLiteral("audio"), tr("Audio Hardware")},
            {QStringLiteral("playback"), tr("Playback and Recording")},
            {QStringLiteral("appearance"), tr("Appearance")},
            {QStringLiteral("media"), tr("Media and Disk Cache")},
            {QStringLiteral("autosave"), tr("Auto Save")},
            {QStringLiteral("updates"), tr("Updates")}};
}

void PreferencesDialog::showPage(const QString &pageId)
{
    for (int i = 0; i < m_pages->count(); ++i)
        if (m_pages->item(i)->data(Qt::UserRole).toString() == pageId)
            m_pages->setCurrentRow(i);
}

QString PreferencesDialog::currentPage() const
{
    QListWidgetItem *current = m_pages->currentItem();
    return current ? current->data(Qt::UserRole).toString() : QString();
}

void PreferencesDialog::chooseTheme(const QString &theme)
{
    m_theme->setCurrentIndex(theme == QLatin1String("light") ? 1 : 0);
}

void PreferencesDialog::accept()
{
    m_session->preferences()->setTheme(m_theme->currentData().toString());
    m_themeInForce = m_session->preferences()->theme();
    emit applied();
    QDialog::accept();
}

void PreferencesDialog::reject()
{
    emit themePreview(m_themeInForce);
    QDialog::reject();
}

} // namespace cv::ui
