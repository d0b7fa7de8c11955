#include <cmath>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "fake_dialogs.h"
#include "main_window/main_window.h"
#include "settings/settings_store.h"

// The window as drawn, run once at each screen scale (QT_SCALE_FACTOR: 1, 1.25, 1.5, 2).
class WindowLookTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void framesAreDrawnWhole_data();
    void framesAreDrawnWhole();
    void theListsFrameTakesNoPointerOrDrop();
    void focusFrameStopsShortOfTheTextBox_data();
    void focusFrameStopsShortOfTheTextBox();

private:
    QImage grab() const { return form_->grab().toImage(); }
    template <typename T> T *control(const char *name) const
    {
        T *widget = form_->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }

    std::unique_ptr<QTemporaryDir> root_;
    FakeDialogs dialogs_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<Form1> form_;
};

namespace {

bool isLine(const QImage &image, int x, int y, int darkest)
{
    return image.rect().contains(x, y) && qGray(image.pixel(x, y)) <= darkest;
}

} // namespace

void WindowLookTest::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    settings_ = std::make_unique<SettingsStore>(root_->filePath(QStringLiteral("s.ini")));
    form_ = std::make_unique<Form1>(dialogs_, *settings_,
                                    Form1::environmentWith(root_->path(), root_->path()));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowLookTest::cleanup()
{
    form_.reset();
    settings_.reset();
    root_.reset();
}

// Each edge is looked for within two screen pixels of where the control's rectangle puts it,
// halfway along; darkest is the lightest grey that still counts as the line.
void WindowLookTest::framesAreDrawnWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("darkest");
    QTest::newRow("the list") << "ListView1" << 215;
    QTest::newRow("the slider's frame") << "Frame4" << 240;
    QTest::newRow("the quality frame") << "Frame2" << 240;
}

void WindowLookTest::framesAreDrawnWhole()
{
    QFETCH(QString, name);
    QFETCH(int, darkest);
    const QImage image = grab();
    const qreal scale = image.devicePixelRatio();
    const QWidget *control = form_->findChild<QWidget *>(name);
    QVERIFY(control);
    const QRect at(control->mapTo(form_.get(), QPoint(0, 0)), control->size());
    const int left = int(std::floor(at.left() * scale));
    const int right = int(std::ceil((at.right() + 1) * scale)) - 1;
    const int bottom = int(std::ceil((at.bottom() + 1) * scale)) - 1;
    const int midX = int((at.left() + at.width() / 2) * scale);
    const int midY = int((at.top() + at.height() * 3 / 4) * scale);
    auto found = [&](int from, int to, auto pixel) {
        for (int i = from; i <= to; ++i) {
            if (pixel(i))
                return true;
        }
        return false;
    };
    QVERIFY2(found(left - 2, left + 2, [&](int x) { return isLine(image, x, midY, darkest); }),
             "left edge");
    QVERIFY2(found(right - 2, right + 2, [&](int x) { return isLine(image, x, midY, darkest); }),
             "right edge");
    QVERIFY2(found(bottom - 2, bottom + 2, [&](int y) { return isLine(image, midX, y, darkest); }),
             "bottom edge");
    // A frame's top edge lies below its title; a list's is its own top.
    const int top = int(std::floor(at.top() * scale));
    const int topBand = qobject_cast<const QGroupBox *>(control) ? midY : top + 2;
    QVERIFY2(found(top - 2, topBand, [&](int y) { return isLine(image, midX, y, darkest); }),
             "top edge");
}

// The frame drawn again above the list is only a picture: presses, the pointer and drops reach
// the list's rows beneath it.
void WindowLookTest::theListsFrameTakesNoPointerOrDrop()
{
    auto *list = control<QTreeWidget>("ListView1");
    const QPoint inside = list->viewport()->geometry().center();
    QCOMPARE(list->childAt(inside), list->viewport());
    QCOMPARE(form_->childAt(list->mapTo(form_.get(), inside)), list->viewport());
}

void WindowLookTest::focusFrameStopsShortOfTheTextBox_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("box");
    QTest::newRow("Reduce to 1/N") << "Option8"
                                   << "Text3";
    QTest::newRow("Zoom N x") << "Option4"
                              << "Text2";
}

// The focus frame goes around the caption's visible parts on both sides of the text box laid
// over it, and runs neither under the box nor up against its sides.
void WindowLookTest::focusFrameStopsShortOfTheTextBox()
{
    QFETCH(QString, option);
    QFETCH(QString, box);
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    auto *button = form_->findChild<QRadioButton *>(option);
    const QLineEdit *text = form_->findChild<QLineEdit *>(box);
    QVERIFY(button && text);
    const QImage before = grab();
    form_->setAttribute(Qt::WA_KeyboardFocusChange); // as after Tab: the frame is shown
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const QImage after = grab();
    const qreal scale = after.devicePixelRatio();

    const QRect buttonAt(button->mapTo(form_.get(), QPoint(0, 0)), button->size());
    const QRect boxAt(text->mapTo(form_.get(), QPoint(0, 0)), text->size());
    const int boxLeft = int(std::floor(boxAt.left() * scale));
    const int boxRight = int(std::ceil((boxAt.right() + 1) * scale)) - 1;
    bool leftPart = false, rightPart = false;
    for (int y = int(buttonAt.top() * scale); y < int((buttonAt.bottom() + 1) * scale); ++y) {
        for (int x = int(buttonAt.left() * scale); x < int((buttonAt.right() + 1) * scale); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            QVERIFY2(x < boxLeft - 1 || x > boxRight + 1,
                     qPrintable(QStringLiteral("focus frame at %1,%2 beside the box %3..%4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(boxLeft)
                                    .arg(boxRight)));
            // The option's circle is left of the caption; the caption starts 4 pixels after it.
            if (x > int((buttonAt.left() + 17) * scale) && x < boxLeft)
                leftPart = true;
            if (x > boxRight)
                rightPart = true;
        }
    }
    QVERIFY(leftPart);
    QVERIFY(rightPart);
}

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
