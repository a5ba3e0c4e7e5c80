/*
 * Builds the about box once, in its constructor, as a column of rows: icon and texts, a line of
 * links, a hidden message, the credits and a Close button. A click on a link goes to the desktop;
 * when the desktop refuses it, the hidden label is filled and shown and the dialog grows to fit
 * it. Nothing is kept in members: the click handler captures the label, and Qt's parent ownership
 * frees the widgets with the dialog.
 */
#include "ui/dialogs/AboutDialog.h"

#include "ui/kit/Theme.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace cv::ui {

namespace {

const char *const websiteUrl = "https://www.corvane.com/Apps/wavelark";

// Both parts are escaped, since a quote or an ampersand in a folder's name would otherwise end the
// attribute or start an entity. The two-argument arg fills both places in one pass, so a percent
// sequence inside the URL is not taken for the second place.
QString link(const QString &url, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped());
}

// A window lays a wrapped label out at the height its own width would need, not at the width
// the window gives it: a line shown later (a link refused) left the box its height, squeezed the
// description to one line of its three and pushed its last out of sight. The box grows, at its
// width, until every line has room.
void growToHoldEveryLine(QDialog *dialog)
{
    QLayout *layout = dialog->layout();
    // Showing a label only marks the layout as out of date; activating it here brings the sizes
    // asked for next up to date, without waiting for the event loop.
    layout->activate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog->width())
                                                   : layout->totalSizeHint().height();
    // The box is only made taller: with 300 needed and 340 present nothing happens, so a height
    // the user chose stays.
    if (needed > dialog->height())
        dialog->resize(dialog->width(), needed);
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Corvane Wavelark"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(Theme::appPixmap(64, devicePixelRatioF()));
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(16);
    auto *column = new QVBoxLayout();
    auto *name = new QLabel(QStringLiteral("Corvane Wavelark"), this);
    QFont nameFont = Theme::boldFont();
    nameFont.setPointSizeF(nameFont.pointSizeF() + 5);
    name->setFont(nameFont);
    column->addWidget(name);
    auto *version = new QLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    column->addWidget(version);
    column->addSpacing(8);
    auto *description = new QLabel(tr("An audio editor for recording, editing, restoring and mixing sound, "
                                      "accurate to the sample and careful never to lose your audio."),
                                   this);
    description->setWordWrap(true);
    column->addWidget(description);
    column->addWidget(new QLabel(tr("© Corvane. All rights reserved."), this));
    top->addLayout(column, 1);
    layout->addLayout(top);

    QStringList links;
    const QDir programFolder(QCoreApplication::applicationDirPath());
    // A document gets its link only when it lies beside the program as a file, so a run from a
    // folder without them shows the website alone and no link leads to a missing file.
    if (QFileInfo(programFolder.filePath(QStringLiteral("LICENSE.txt"))).isFile())
        links.append(link(QUrl::fromLocalFile(programFolder.filePath(QStringLiteral("LICENSE.txt"))).toString(),
                          tr("License Agreement")));
    if (QFileInfo(programFolder.filePath(QStringLiteral("THIRD-PARTY-NOTICES.txt"))).isFile())
        links.append(link(QUrl::fromLocalFile(programFolder.filePath(QStringLiteral("THIRD-PARTY-NOTICES.txt"))).toString(),
                          tr("Third-Party Notices")));
    links.append(link(QString::fromLatin1(websiteUrl), tr("corvane.com")));
    auto *linkLabel = new QLabel(links.join(QStringLiteral(" &nbsp;·&nbsp; ")), this);
    linkLabel->setObjectName(QStringLiteral("aboutLinks"));
    linkLabel->setTextFormat(Qt::RichText);
    // The label's own opening of links stays off, Qt's default; only then does it emit
    // linkActivated, on which the handler below depends.
    linkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
    layout->addWidget(linkLabel);
    // Where the desktop has no program for a link (no web browser), the dialog says so and
    // leaves the address to be copied: the desktop itself says nothing.
    auto *refused = new QLabel(this);
    refused->setObjectName(QStringLiteral("aboutLinkRefused"));
    refused->setWordWrap(true);
    refused->setTextFormat(Qt::PlainText);
    refused->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    refused->hide();
    layout->addWidget(refused);
    connect(linkLabel, &QLabel::linkActivated, this, [this, refused](const QString &url) {
        if (QDesktopServices::openUrl(QUrl(url))) {
            refused->hide();
            return;
        }
        refused->setText(tr("This link cannot be opened: %1").arg(url));
        refused->show();
        growToHoldEveryLine(this);
    });

    auto *credits = new QLabel(tr("Built with Qt and FFmpeg (LGPL)."), this);
    credits->setObjectName(QStringLiteral("aboutCredits"));
    credits->setWordWrap(true);
    // Wrapped labels ask for little width of their own; this one sets the dialog's least width,
    // 440 plus the margins of 24 on each side, 488.
    credits->setMinimumWidth(440);
    QPalette palette = credits->palette();
    palette.setColor(QPalette::WindowText, Theme::color(Theme::textDim));
    credits->setPalette(palette);
    layout->addWidget(credits);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace cv::ui
