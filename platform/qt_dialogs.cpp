#include "platform/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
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

void setBoxText(QMessageBox &box, const QString &text)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(text));
}

} // namespace

QString boxText(const QString &text)
{
    QString shownText = shown(text);
    // A word joiner after each "/" and "-" of an address: the box wraps before the address,
    // never inside it.
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
    QString joined;
    qsizetype done = 0;
    for (const QRegularExpressionMatch &match : address.globalMatch(shownText)) {
        joined += shownText.mid(done, match.capturedStart() - done);
        for (const QChar c : match.captured()) {
            joined += c;
            if (c == QLatin1Char('/') || c == QLatin1Char('-'))
                joined += QChar(0x2060);
        }
        done = match.capturedEnd();
    }
    return joined + shownText.mid(done);
}

QString qtFileFilter(const QString &filter)
{
    // "Description|patterns", entry after entry, the Windows way; Qt separates entries by ";;".
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString description = parts[i];
        QString patterns = i + 1 < parts.size() ? parts[i + 1] : QString();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "JPEG Files (*.jpg;*.jpeg)" names its patterns already, the Windows way.
        static const QRegularExpression named(QStringLiteral("\\s*\\([^()]*\\)$"));
        description.remove(named);
        entries.append(description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return entries.join(QStringLiteral(";;"));
}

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
                    QString(), QMessageBox::Ok, parent_);
    setBoxText(box, text);
    if (!details.isEmpty()) {
        // The details hold every line in full, so the text's lines may be cut to the width the
        // box keeps to (half the screen, at most 500 pixels, less its margins): wrapped, they
        // would make it taller than its line count.
        const QScreen *screen = parent_ ? parent_->screen() : QGuiApplication::primaryScreen();
        const int boxWidth = screen ? qMin(screen->availableGeometry().width() / 2, 500) : 500;
        box.setText(cutToWidth(boxText(text), box.fontMetrics(), boxWidth - 80));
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
    FileChoice choice;
    for (const QString &path :
         QFileDialog::getOpenFileNames(owner, title, {}, qtFileFilter(filter)))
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
    QMessageBox box(QMessageBox::NoIcon, title, QString(), QMessageBox::Yes | QMessageBox::No,
                    parent_);
    setBoxText(box, text);
    return box.exec() == QMessageBox::Yes;
}
