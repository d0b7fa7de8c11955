#include "file_list/input_list.h"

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
#include "files/folder_walk.h"
#include "platform/file_names.h"

namespace {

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

InputList::InputList(QTreeWidget *list, Window window)
    : QObject(list)
    , list_(list)
    , viewport_(list->viewport())
    , window_(std::move(window))
{
    list_->installEventFilter(this);
    viewport_->installEventFilter(this);
    list_->viewport()->setMouseTracking(true);
    list_->setAcceptDrops(true);
    list_->setDragEnabled(false); // items move by the reordering below, not by OLE
}

InputList::RemovalHold::RemovalHold(InputList &list)
    : list_(list)
{
    ++list_.holds_;
}

InputList::RemovalHold::~RemovalHold()
{
    --list_.holds_;
}

bool InputList::eventFilter(QObject *watched, QEvent *event)
{
    // Compared, not asked: the list may be half destroyed when its last events come.
    if (watched != list_ && watched != viewport_)
        return false;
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
        QTreeWidgetItem *item = list_->itemAt(at);
        dragActive_ = item != nullptr;
        if (item)
            ListView1_ItemClick(item);
        return false;
    }
    case QEvent::MouseButtonRelease:
        dragActive_ = false;
        list_->viewport()->setCursor(Qt::ArrowCursor);
        return false;
    case QEvent::MouseMove:
        ListView1_MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
        // While dragging, the list's own drag-selection stays out of the way.
        return dragActive_;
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

void InputList::RemoveSelectedItem()
{
    if (removalsHeld() || list_->topLevelItemCount() == 0)
        return;
    const QList<QTreeWidgetItem *> selected = list_->selectedItems();
    if (selected.isEmpty())
        return;
    delete selected.first();
}

void InputList::clear()
{
    if (removalsHeld())
        return;
    list_->clear();
}

void InputList::addFolderTree(const QString &folder, const QString &pattern, NotAdded &notAdded)
{
    QStringList folders{folder + QDir::separator()};
    // A closing window ends the walk and the adding where they stand.
    FolderWalk walk(window_.report, window_.pump, [this] { return closing(); });
    walk.GetSubDirectories2016(folders, true);
    for (QString d : std::as_const(folders)) {
        if (closing())
            return;
        d.chop(1);
        for (const QString &name : ListFilesInFolder(d, pattern))
            AddWalkedFile(list_, d, name);
        notAdded.files += UnlistableWalkedFiles(d, pattern);
    }
    notAdded.folders += walk.undecodableFolders();
}

void InputList::ListView1_OLEDragDrop(const QList<QUrl> &urls)
{
    NotAdded notAdded;
    for (const QUrl &url : urls) {
        if (closing())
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
            AddPathToList(list_, path);
    }
    if (!closing() && !notAdded.isEmpty() && window_.reportNotAdded)
        window_.reportNotAdded(notAdded);
}

void InputList::ListView1_ItemClick(QTreeWidgetItem *item)
{
    // The drag pointer is read anew each time, as the file beside the program may change.
    const QPixmap dragPointer(window_.dragPointerFile);
    if (!dragPointer.isNull())
        list_->viewport()->setCursor(QCursor(dragPointer));
    // The pressed item, which the press has just selected.
    dragged_ = list_->indexFromItem(item);
}

void InputList::ListView1_MouseMove(const QPoint &position)
{
    if (window_.pointerOverList)
        window_.pointerOverList();
    if (!dragActive_)
        return;
    QTreeWidget *list = list_;
    QTreeWidgetItem *target = list->itemAt(position);
    QTreeWidgetItem *dragged = dragged_.isValid() ? list->itemFromIndex(dragged_) : nullptr;
    if (!target || !dragged || target->text(0) == dragged->text(0))
        return;
    const QString travelling = dragged->text(0);
    dragged->setText(0, target->text(0));
    target->setText(0, travelling);
    // Selected without the view's own scrolling to it: the scrolling below is the only one.
    list->setAutoScroll(false);
    list->setCurrentItem(target);
    list->setAutoScroll(true);
    dragged_ = list->indexFromItem(target);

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
