#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include "platform/error_trap.h"

class EventPump;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;
class QWidget;

// The input list's gestures, installed on the window's list: the Delete key and double-click
// remove the selected item, a press on an item and a move drag it to another row, dropped files
// and folder trees are appended; and the state that holds removals off while a batch run or a
// folder walk is under way. The window's buttons call in for the rest (adding a folder tree,
// "Clear List").
class InputList : public QObject
{
public:
    // Files and folders left out for names that are not valid UTF-8 (full paths as bytes).
    struct NotAdded
    {
        QList<QByteArray> files;
        QList<QByteArray> folders; // not searched
        bool isEmpty() const { return files.isEmpty() && folders.isEmpty(); }
    };

    // What the list needs of the window around it.
    struct Window
    {
        StepReport report;             // failed steps of a folder walk
        EventPump &pump;               // where a folder walk lets the window breathe
        std::function<bool()> closing; // a walk or a drop ends where it stands
        std::function<void(const NotAdded &)> reportNotAdded;
        std::function<void()> pointerOverList; // the pointer rule, as the pointer moves
        QString dragPointerFile; // shown while an item is pressed, when it exists ("drag.ico")
    };

    InputList(QTreeWidget *list, Window window);

    // Removals (Delete, double-click, "Clear List") do nothing while any hold is alive. The
    // batch run and the folder walk each hold one for as long as they go on, so that one
    // ending does not lift the other's.
    class RemovalHold
    {
    public:
        explicit RemovalHold(InputList &list);
        ~RemovalHold();
        RemovalHold(const RemovalHold &) = delete;
        RemovalHold &operator=(const RemovalHold &) = delete;

    private:
        InputList &list_;
    };
    bool removalsHeld() const { return holds_ > 0; }

    // Takes the selected item off the list, unless removals are held.
    void RemoveSelectedItem();
    // Empties the list ("Clear List"), unless removals are held.
    void clear();
    // Walks folder and every folder below it, appending the files that match pattern; names
    // that no listing can carry go to notAdded.
    void addFolderTree(const QString &folder, const QString &pattern, NotAdded &notAdded);
    // A drop: files appended as they are, folders walked for every file.
    void ListView1_OLEDragDrop(const QList<QUrl> &urls);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ListView1_ItemClick(QTreeWidgetItem *item);
    void ListView1_MouseMove(const QPoint &position);
    bool closing() const { return window_.closing && window_.closing(); }

    QTreeWidget *list_;
    QWidget *viewport_;
    Window window_;
    bool dragActive_ = false;
    QPersistentModelIndex dragged_; // invalid once its item goes
    int holds_ = 0;
};
