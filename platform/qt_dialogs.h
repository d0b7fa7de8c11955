#pragma once

#include <QString>

#include "platform/dialogs.h"

class QWidget;

// A box's text as shown: Windows line breaks made plain, and a web address in it kept whole
// on one line (the box would break it after "https://").
QString boxText(const QString &text);

// "Description|*.a;*.b" as Qt's file dialog takes it: "Description (*.a *.b)"; a description
// that already ends in its patterns in brackets has them replaced, not shown twice.
QString qtFileFilter(const QString &filter);

// The real dialogs, modal to the window given.
class QtDialogs : public Dialogs
{
public:
    explicit QtDialogs(QWidget *parent = nullptr);

    void setParent(QWidget *parent);
    void message(const QString &title, const QString &text, Icon icon) override;
    void detailedMessage(const QString &title, const QString &text, const QString &details,
                         Icon icon) override;
    QString chooseFolder(QWidget *owner, const QString &prompt, const QString &start) override;
    FileChoice chooseFiles(QWidget *owner, const QString &title, const QString &filter) override;
    QString askText(const QString &title, const QString &prompt, const QString &answer) override;
    bool askYesNo(const QString &title, const QString &text) override;

private:
    QWidget *parent_;
};
