/*
 * Builds the page shown while nothing is open and keeps its list of recent files current. The
 * buttons and list entries call the window's own newAudioFile, newSession and openFiles.
 * buildStartPage ends by filling the list through refreshRecentList, which finds the list by its
 * object name, so the name set in one must match the name looked up in the other.
 */
#include "ui/shell/MainWindow.h"

#include "ui/kit/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui {

void MainWindow::buildStartPage()
{
    m_startPage = new QWidget(this);
    m_startPage->setObjectName(QStringLiteral("startPage"));
    auto *outer = new QVBoxLayout(m_startPage);
    // One part of stretch above and two below leave a third of the spare height over the block, so
    // it sits above the middle.
    outer->addStretch(1);
    auto *inner = new QVBoxLayout();
    inner->setSpacing(8);

    auto *title = new QLabel(tr("Corvane Wavelark"), m_startPage);
    QFont font = Theme::boldFont();
    font.setPointSizeF(font.pointSizeF() + 6);
    title->setFont(font);
    inner->addWidget(title, 0, Qt::AlignHCenter);
    inner->addWidget(new QLabel(tr("Open an audio file or a session, or drop files here."), m_startPage), 0, Qt::AlignHCenter);

    auto addButton = [this, inner](const QString &name, const QString &text, std::function<void()> run) {
        auto *button = new QPushButton(text, m_startPage);
        button->setObjectName(name);
        button->setMinimumWidth(260);
        connect(button, &QPushButton::clicked, this, std::move(run));
        inner->addWidget(button, 0, Qt::AlignHCenter);
    };
    addButton(QStringLiteral("startPage.newAudioFile"), tr("New Audio File..."), [this] { newAudioFile(); });
    addButton(QStringLiteral("startPage.newSession"), tr("New Multitrack Session..."), [this] { newSession(); });
    addButton(QStringLiteral("startPage.open"), tr("Open..."), [this] { openFiles({}); });

    auto *recent = new QListWidget(m_startPage);
    recent->setObjectName(QStringLiteral("startPage.recent"));
    recent->setFixedSize(520, 180);
    recent->setFrameShape(QFrame::NoFrame);
    auto openEntry = [this](QListWidgetItem *entry) {
        if (entry)
            openFiles({entry->data(Qt::UserRole).toString()});
    };
    connect(recent, &QListWidget::itemActivated, this, openEntry);
    connect(recent, &QListWidget::itemClicked, this, openEntry);
    inner->addWidget(recent, 0, Qt::AlignHCenter);

    outer->addLayout(inner);
    outer->addStretch(2);
    refreshRecentList();
}

void MainWindow::refreshRecentList()
{
    if (m_closing || !m_startPage)
        return;
    auto *list = m_startPage->findChild<QListWidget *>(QStringLiteral("startPage.recent"));
    if (!list)
        return;
    list->clear();
    const QStringList recent = m_session->recentFiles();
    for (const QString &path : recent.mid(0, 8)) {
        // Passing the list as parent appends the entry and gives the list ownership, so the next
        // clear() deletes it. The label holds just the file name; the full path travels in
        // UserRole, where openEntry reads it back.
        auto *entry = new QListWidgetItem(QFileInfo(path).fileName(), list);
        entry->setData(Qt::UserRole, path);
        entry->setToolTip(QDir::toNativeSeparators(path));
        entry->setIcon(Theme::icon(services::Session::isSessionFile(path) ? QStringLiteral("file-session")
                                                                           : QStringLiteral("file-audio")));
    }
    // With no recent files the empty list is hidden instead of leaving a blank box under the
    // buttons.
    list->setVisible(!recent.isEmpty());
}

} // namespace cv::ui
