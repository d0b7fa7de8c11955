#include "platform/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTextEdit>

namespace {

// The program's texts break lines the Windows way, some with a bare carriage return.
QString shown(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// Each line cut to width, so that none wraps.
QString cutToWidth(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines.join(u'\n');
}

} // namespace

QtDialogs::QtDialogs(QWidget *parent)
    : parent_(parent)
{
}

void QtDialogs::setParent(QWidget *parent)
{
    parent_ = parent;
}

void QtDialogs::message(const QString &title, const QString &text, Icon icon)
{
    detailedMessage(title, text, {}, icon);
}

void QtDialogs::detailedMessage(const QString &title, const QString &text, const QString &details,
                                Icon icon)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                    shown(text), QMessageBox::Ok, parent_);
    if (!details.isEmpty()) {
        // The details hold every line in full, so the text's lines may be cut to the width the
        // box keeps to (half the screen, at most 500 pixels, less its margins): wrapped, they
        // would make it taller than its line count.
        const QScreen *screen = parent_ ? parent_->screen() : QGuiApplication::primaryScreen();
        const int boxWidth = screen ? qMin(screen->availableGeometry().width() / 2, 500) : 500;
        box.setText(cutToWidth(shown(text), box.fontMetrics(), boxWidth - 80));
        box.setDetailedText(shown(details));
        // One failure a line there too; the box scrolls sideways for a long one.
        if (auto *list = box.findChild<QTextEdit *>())
            list->setLineWrapMode(QTextEdit::NoWrap);
    }
    box.exec();
}

QString QtDialogs::chooseFolder(QWidget *owner, const QString &prompt, const QString &start)
{
    const QString folder = QFileDialog::getExistingDirectory(owner, prompt, start);
    if (folder.isEmpty())
        return {};
    // Without a trailing separator, except at a root.
    return QDir::toNativeSeparators(QDir::cleanPath(folder));
}

Dialogs::FileChoice QtDialogs::chooseFiles(QWidget *owner, const QString &title,
                                           const QString &filter)
{
    // "JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg" becomes Qt's "... (*.jpg *.jpeg)".
    QString patterns = filter.section(QLatin1Char('|'), 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString qtFilter =
        filter.section(QLatin1Char('|'), 0, 0) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    FileChoice choice;
    for (const QString &path : QFileDialog::getOpenFileNames(owner, title, {}, qtFilter))
        choice.paths.append(QDir::toNativeSeparators(path));
    return choice;
}

QString QtDialogs::askText(const QString &title, const QString &prompt, const QString &answer)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, title, shown(prompt), QLineEdit::Normal, answer, &ok);
    return ok ? text : QString();
}

bool QtDialogs::askYesNo(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, shown(text), QMessageBox::Yes | QMessageBox::No,
                    parent_);
    return box.exec() == QMessageBox::Yes;
}
