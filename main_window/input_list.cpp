#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTreeWidget>
#include <QUrl>

#include "file_list/file_list.h"
#include "file_list/sample_files.h"
#include "files/folder_walk.h"
#include "files/path_routines.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/dialogs.h"
#include "platform/file_names.h"
#include "settings/settings_store.h"
#include "ui_form1.h"

namespace {

const QString kFileFilter = QStringLiteral("JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg");

bool offersLocalFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            return true;
    }
    return false;
}

} // namespace

void Form1::installListHandlers()
{
    ui->ListView1->installEventFilter(this);
    ui->ListView1->viewport()->installEventFilter(this);
    ui->ListView1->viewport()->setMouseTracking(true);
    ui->ListView1->setAcceptDrops(true);
    ui->ListView1->setDragEnabled(false); // items move by the reordering below, not by OLE
}

bool Form1::listEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Delete, whatever Shift, Ctrl or Alt say.
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            RemoveSelectedItem();
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick:
        RemoveSelectedItem();
        return true;
    case QEvent::MouseButtonPress: {
        // Any button; a press on an item is also its click, which the view then selects. A
        // press beside the items starts no drag: it would move an item clicked long ago.
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        QTreeWidgetItem *item = ui->ListView1->itemAt(at);
        DragActive = item != nullptr;
        if (item)
            ListView1_ItemClick(item);
        return false;
    }
    case QEvent::MouseButtonRelease:
        DragActive = false;
        ui->ListView1->viewport()->setCursor(Qt::ArrowCursor);
        return false;
    case QEvent::MouseMove:
        ListView1_MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
        // While dragging, the list's own drag-selection stays out of the way.
        return DragActive;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (offersLocalFiles(drag->mimeData()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!offersLocalFiles(drop->mimeData())) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        ListView1_OLEDragDrop(drop->mimeData()->urls());
        return true;
    }
    default:
        return false;
    }
}

void Form1::RemoveSelectedItem()
{
    if (mousePointer_ == MousePointer::Busy || ui->ListView1->topLevelItemCount() == 0)
        return;
    const QList<QTreeWidgetItem *> selected = ui->ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    if (selected.first() == DraggedItem)
        DraggedItem = nullptr;
    delete selected.first();
}

void Form1::PushButton1_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton1_Click"));
    Dialogs::FileChoice choice;
    trap.run(112, [&] {
        choice = dialogs_.chooseFiles(
            this, QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"),
            kFileFilter);
    });
    if (choice.tooMany) {
        dialogs_.message(applicationTitle_,
                         QStringLiteral("You've selected too many files to add.\r\rPlease try "
                                        "adding via the \"Add All\" button."),
                         Dialogs::Icon::None);
        return;
    }
    if (trap.test(114, [&] { return choice.paths.isEmpty(); }))
        return;
    // A name that is not valid UTF-8 comes back (if the dialog offers it at all) spelled with
    // U+FFFD, naming no file: it is left out, and every such file of the folder is named.
    NotAdded notAdded;
    notAdded.files =
        UnlistableFilesForFilter(QFileInfo(choice.paths.first()).absolutePath(), kFileFilter);
    if (!notAdded.files.isEmpty()) {
        choice.paths.removeIf([](const QString &path) {
            return path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path);
        });
        reportNotAdded(notAdded);
        if (choice.paths.isEmpty())
            return;
    }
    if (choice.paths.size() == 1) {
        trap.run(122, [&] { AddPathToList(ui->ListView1, choice.paths.first()); });
        return;
    }
    for (const QString &path : std::as_const(choice.paths))
        trap.run(140, [&] { AddPathToList(ui->ListView1, FixPathSeparators(path)); });
}

void Form1::reportNotAdded(const NotAdded &notAdded)
{
    if (notAdded.files.isEmpty() && notAdded.folders.isEmpty())
        return;
    dialogs_.message(applicationTitle_, NotAddedText(notAdded.files, notAdded.folders),
                     Dialogs::Icon::Warning);
}

void Form1::addFolderTree(const QString &folder, const QString &pattern, NotAdded &notAdded)
{
    QStringList folders{folder + QDir::separator()};
    // A closing window ends the walk and the adding where they stand.
    FolderWalk walk(applicationErrorReport(dialogs_), [this] { return closing_; });
    walk.GetSubDirectories2016(folders, true);
    for (QString d : std::as_const(folders)) {
        if (closing_)
            return;
        d.chop(1);
        for (const QString &name : ListFilesInFolder(d, pattern))
            AddWalkedFile(ui->ListView1, d, name);
        notAdded.files += UnlistableWalkedFiles(d, pattern);
    }
    notAdded.folders += walk.undecodableFolders();
}

void Form1::PushButton3_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton3_Click"));
    QString answer;
    trap.run(100, [&] {
        answer = dialogs_.askText(
            applicationTitle_,
            QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                           "files, doc for all doc files, etc.)"),
            settings_.read(setting::Extension));
        if (!answer.isEmpty())
            settings_.write(setting::Extension, answer);
    });
    if (trap.test(102, [&] { return answer.isEmpty(); }))
        return;
    QString chosen;
    trap.run(104, [&] {
        const QString lastFolder = settings_.read(setting::LastFolder);
        chosen = dialogs_.chooseFolder(this, QStringLiteral("Please select folder:"), lastFolder);
    });
    if (trap.test(106, [&] { return chosen.isEmpty(); }))
        return;
    trap.run(334, [&] { settings_.write(setting::LastFolder, chosen); });
    trap.run(112, [&] { setMousePointer(MousePointer::Busy); });
    NotAdded notAdded;
    trap.run(116, [&] { addFolderTree(chosen, QStringLiteral("*.") + answer, notAdded); });
    trap.run(136, [&] { setMousePointer(MousePointer::Default); });
    if (!closing_)
        reportNotAdded(notAdded);
}

void Form1::PushButton4_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton4_Click"));
    trap.run(100, [&] {
        if (mousePointer_ == MousePointer::Busy)
            return;
        DraggedItem = nullptr;
        ui->ListView1->clear();
    });
}

void Form1::RecordSampleFiles()
{
    settings_.write(setting::Snapshot,
                    ScrambleText(sampleRecord(environment_.programFolder), kSampleKey));
}

void Form1::LoadSampleFiles()
{
    // A missing record names no file.
    const QString plain = UnscrambleText(settings_.read(setting::Snapshot), kSampleKey);
    for (const QString &part : plain.split(QLatin1Char('|'))) {
        if (PathExists(part) && !ListContainsPath(ui->ListView1, part))
            AddPathToList(ui->ListView1, part);
    }
    if (dialogs_.askYesNo(applicationTitle_,
                          QStringLiteral("Would you like this software to open the folder where "
                                         "these sample files are stored (so that you can view "
                                         "them before working with them)?")) &&
        environment_.openFolder) {
        environment_.openFolder(sampleFolder(environment_.programFolder) + QDir::separator());
    }
}

void Form1::PushButton5_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton5_Click"));
    trap.run(100, [&] { LoadSampleFiles(); });
}

void Form1::ListView1_OLEDragDrop(const QList<QUrl> &urls)
{
    NotAdded notAdded;
    for (const QUrl &url : urls) {
        if (closing_)
            return;
        if (!url.isLocalFile())
            continue;
        // A name that is not valid UTF-8 arrives percent-encoded; as text it would name no file.
        const QByteArray bytes = LocalFileBytes(url.path(QUrl::FullyEncoded));
        if (!IsValidFileNameBytes(bytes)) {
            QByteArray trimmed = bytes;
            while (trimmed.size() > 1 && trimmed.endsWith('/'))
                trimmed.chop(1);
            if (IsFolderAt(trimmed))
                notAdded.folders.append(trimmed + '/');
            else
                notAdded.files.append(trimmed);
            continue;
        }
        QString path = QDir::toNativeSeparators(url.toLocalFile());
        while (path.size() > 1 && path.endsWith(QDir::separator()))
            path.chop(1);
        if (QFileInfo(path).isDir())
            addFolderTree(path, QStringLiteral("*.*"), notAdded);
        else
            AddPathToList(ui->ListView1, path);
    }
    if (!closing_)
        reportNotAdded(notAdded);
}

void Form1::ListView1_ItemClick(QTreeWidgetItem *item)
{
    // The drag pointer is read anew each time, as the file beside the program may change.
    const QPixmap dragPointer(
        QDir(environment_.programFolder).filePath(QStringLiteral("drag.ico")));
    if (!dragPointer.isNull())
        ui->ListView1->viewport()->setCursor(QCursor(dragPointer));
    // The pressed item, which the press has just selected.
    DraggedItem = item;
}

void Form1::ListView1_MouseMove(const QPoint &position)
{
    if (mousePointer_ != MousePointer::Busy)
        setMousePointer(MousePointer::Default);
    if (!DragActive)
        return;
    QTreeWidget *list = ui->ListView1;
    QTreeWidgetItem *target = list->itemAt(position);
    if (!target || !DraggedItem || target->text(0) == DraggedItem->text(0))
        return;
    const QString travelling = DraggedItem->text(0);
    DraggedItem->setText(0, target->text(0));
    target->setText(0, travelling);
    // Selected without the view's own scrolling to it: the scrolling below is the only one.
    list->setAutoScroll(false);
    list->setCurrentItem(target);
    list->setAutoScroll(true);
    DraggedItem = target;

    // Near the list's top or bottom edge the list scrolls by one item, so that the next item
    // comes under the pointer and the dragged one moves on by one row. The edge rows may be
    // partly hidden: bringing a neighbour fully into view could scroll two rows at once.
    const int index = list->indexOfTopLevelItem(target);
    const int itemHeight = list->visualItemRect(target).height();
    QScrollBar *bar = list->verticalScrollBar();
    const int step =
        list->verticalScrollMode() == QAbstractItemView::ScrollPerItem ? 1 : itemHeight;
    if (position.y() < itemHeight) {
        if (index >= 1 && list->visualItemRect(list->topLevelItem(index - 1)).top() < 0)
            bar->setValue(bar->value() - step);
    } else if (position.y() >= list->viewport()->height() - itemHeight) {
        if (index + 1 < list->topLevelItemCount() &&
            list->visualItemRect(list->topLevelItem(index + 1)).bottom() >=
                list->viewport()->height())
            bar->setValue(bar->value() + step);
    }
}
