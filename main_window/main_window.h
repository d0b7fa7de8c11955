#pragma once

#include <QWidget>

// The program's one window; its controls arrive with the batch run.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);
};
