#include <cmath>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "fake_dialogs.h"
#include "main_window/main_window.h"
#include "platform/light_palette.h"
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
    void captionsReadAndFitOnADarkDesktop_data();
    void captionsReadAndFitOnADarkDesktop();
    void theLayoutShrinksToFitTheScreen_data();
    void theLayoutShrinksToFitTheScreen();

private:
    void openOn(const Form1::ScreenArea &area);
    void checkCaptions();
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
    // A screen with room to spare: the layout as designed, at the screen's own scale.
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    openOn({QRect(0, 0, 4000, 3000), scale});
}

void WindowLookTest::openOn(const Form1::ScreenArea &area)
{
    form_.reset();
    Form1::Environment environment = Form1::environmentWith(root_->path(), root_->path());
    environment.screenArea = [area] { return area; };
    form_ = std::make_unique<Form1>(dialogs_, *settings_, environment);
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

namespace {

// What a desktop's dark colour scheme hands every window: light text on dark grey.
QPalette darkPalette()
{
    QPalette dark;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text =
            group == QPalette::Disabled ? QColor(120, 120, 120) : QColor(230, 230, 230);
        dark.setColor(group, QPalette::Window, QColor(45, 45, 45));
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, QColor(30, 30, 30));
        dark.setColor(group, QPalette::AlternateBase, QColor(40, 40, 40));
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(150, 150, 150));
        dark.setColor(group, QPalette::Button, QColor(55, 55, 55));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Light, QColor(80, 80, 80));
        dark.setColor(group, QPalette::Midlight, QColor(65, 65, 65));
        dark.setColor(group, QPalette::Mid, QColor(40, 40, 40));
        dark.setColor(group, QPalette::Dark, QColor(20, 20, 20));
        dark.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
        dark.setColor(group, QPalette::Highlight, QColor(61, 174, 233));
        dark.setColor(group, QPalette::HighlightedText, QColor(20, 20, 20));
    }
    return dark;
}

// What stands out in area, the pixels under the text boxes laid over it left out.
double textContrast(const QImage &image, const QRect &area, const QList<QRect> &skipped)
{
    QImage copy = image.copy(area);
    const QColor behind = copy.pixelColor(0, 0);
    QPainter painter(&copy);
    for (const QRect &rect : skipped)
        painter.fillRect(rect.translated(-area.topLeft()), behind);
    painter.end();
    return TextContrast(copy, copy.rect());
}

} // namespace

// Every captioned control, drawn as the window shows it: its text stands out at 4.5:1 at least
// from what is behind it, and the text has the room it needs, not clipped by the control's edge
// nor covered by a text box laid over a caption.
void WindowLookTest::checkCaptions()
{
    const QImage image = grab();
    const qreal ratio = image.devicePixelRatio();
    auto onImage = [&](const QWidget *widget, const QRect &rect) {
        const QRect at(widget->mapTo(form_.get(), rect.topLeft()), rect.size());
        return QRect(QPoint(int(at.left() * ratio), int(at.top() * ratio)),
                     QPoint(int((at.right() + 1) * ratio) - 1, int((at.bottom() + 1) * ratio) - 1));
    };
    auto readable = [&](const QString &what, const QWidget *widget, const QRect &rect,
                        const QList<const QWidget *> &over = {}) {
        QList<QRect> skipped;
        for (const QWidget *box : over)
            skipped.append(onImage(box->parentWidget(), box->geometry()));
        const double contrast = textContrast(image, onImage(widget, rect), skipped);
        QVERIFY2(contrast >= 4.5,
                 qPrintable(QStringLiteral("%1: text at %2:1").arg(what).arg(contrast, 0, 'f', 2)));
    };

    for (QRadioButton *option : form_->findChildren<QRadioButton *>()) {
        QStyleOptionButton button;
        button.initFrom(option);
        button.text = option->text();
        const QRect contents =
            option->style()->subElementRect(QStyle::SE_RadioButtonContents, &button, option);
        const QFontMetricsF metrics(option->font());
        const QString caption = option->text();
        const QString what = option->objectName() + QLatin1String(" \"") + caption + '"';
        // A caption with a gap holds a text box: the words before it end before the box, the
        // words after it start after the box.
        const qsizetype gap = caption.indexOf(QLatin1String("  "));
        QList<const QWidget *> boxes;
        if (gap < 0) {
            QVERIFY2(contents.left() + metrics.horizontalAdvance(caption) <= option->width(),
                     qPrintable(what + " is clipped"));
        } else {
            const QLineEdit *box = nullptr;
            for (const QLineEdit *text :
                 option->parentWidget()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
                if (text->geometry().intersects(option->geometry()))
                    box = text;
            }
            QVERIFY2(box, qPrintable(what + " has no text box in its gap"));
            boxes.append(box);
            const int boxLeft = box->x() - option->x();
            const int boxRight = boxLeft + box->width();
            const qsizetype after = caption.lastIndexOf(QLatin1String("  ")) + 2;
            // Where the letters' ink ends and starts; the box's edge may take the last column
            // of "1/" (the layout as designed leaves no more room).
            const qreal before =
                contents.left() + metrics.tightBoundingRect(caption.left(gap)).right();
            const qreal afterBox = contents.left() +
                                   metrics.horizontalAdvance(caption.left(after)) +
                                   metrics.tightBoundingRect(caption.mid(after)).left();
            QVERIFY2(before <= boxLeft + 1,
                     qPrintable(what + QStringLiteral(": the words before the box run under it "
                                                      "(%1, the box at %2)")
                                           .arg(before)
                                           .arg(boxLeft)));
            QVERIFY2(afterBox >= boxRight,
                     qPrintable(what + ": the words after the box start under it"));
            QVERIFY2(contents.left() + metrics.horizontalAdvance(caption) <= option->width(),
                     qPrintable(what + " is clipped"));
        }
        readable(what, option, contents, boxes);
    }
    for (QGroupBox *frame : form_->findChildren<QGroupBox *>()) {
        QStyleOptionGroupBox box;
        box.initFrom(frame);
        box.text = frame->title();
        box.textAlignment = frame->alignment();
        box.lineWidth = 1;
        box.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label = frame->style()->subControlRect(QStyle::CC_GroupBox, &box,
                                                           QStyle::SC_GroupBoxLabel, frame);
        const QString what = frame->objectName() + QLatin1String(" \"") + frame->title() + '"';
        QVERIFY2(label.width() >= QFontMetrics(frame->font()).horizontalAdvance(frame->title()) &&
                     frame->rect().contains(label),
                 qPrintable(what + " is clipped"));
        readable(what + (frame->isEnabled() ? "" : " (greyed)"), frame, label);
    }
    for (QPushButton *button : form_->findChildren<QPushButton *>()) {
        const QString what = button->objectName() + QLatin1String(" \"") + button->text() + '"';
        QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(button->text()) <=
                     button->width() - 6,
                 qPrintable(what + " is clipped"));
        readable(what, button, button->rect().adjusted(3, 3, -3, -3));
    }
    for (QLineEdit *text : form_->findChildren<QLineEdit *>()) {
        readable(text->objectName() + QLatin1String(" \"") + text->text() + '"', text,
                 text->rect().adjusted(2, 2, -2, -2));
    }
    auto *bar = control<QProgressBar>("ProgressBar1");
    QStyleOptionProgressBar progress;
    progress.initFrom(bar);
    progress.minimum = bar->minimum();
    progress.maximum = bar->maximum();
    progress.progress = bar->value();
    progress.text = bar->text();
    progress.textVisible = true;
    progress.state |= QStyle::State_Horizontal;
    const QRect label = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &progress, bar);
    QVERIFY2(label.width() >= QFontMetrics(bar->font()).horizontalAdvance(bar->text()),
             "the progress bar's text is clipped");
    readable(QStringLiteral("the progress bar's \"%1\"").arg(bar->text()), bar, bar->rect());
    auto *list = control<QTreeWidget>("ListView1");
    QHeaderView *header = list->header();
    readable(QStringLiteral("the list's header"), header,
             QRect(0, 0, header->sectionSize(0), header->height()).adjusted(1, 1, -1, -1));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = list->topLevelItem(row);
        const QRect rect = list->visualItemRect(item);
        readable(QStringLiteral("a list row%1").arg(item->isSelected() ? " (selected)" : ""),
                 list->viewport(), rect.intersected(list->viewport()->rect()));
    }
}

void WindowLookTest::captionsReadAndFitOnADarkDesktop_data()
{
    QTest::addColumn<bool>("fixedQuality");
    QTest::newRow("Smart-Detect: the slider's frame greyed") << false;
    QTest::newRow("Fixed Quality: the slider's frame in use") << true;
}

void WindowLookTest::captionsReadAndFitOnADarkDesktop()
{
    QFETCH(bool, fixedQuality);
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(darkPalette());
    auto restore = qScopeGuard([&] { QApplication::setPalette(desktop); });
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    openOn({QRect(0, 0, 4000, 3000), scale});
    control<QRadioButton>(fixedQuality ? "Option22" : "Option21")->click();
    control<QSlider>("Slider1")->setValue(100); // the widest caption of its frame: "100%"
    control<QLineEdit>("Text2")->setText(QStringLiteral("10"));
    auto *list = control<QTreeWidget>("ListView1");
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("/photos/a.jpg")}));
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("/photos/b.jpg")}));
    list->topLevelItem(1)->setSelected(true);
    QTest::qWait(0);
    checkCaptions();
}

void WindowLookTest::theLayoutShrinksToFitTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<bool>("shrinks");
    // In points: the screen's pixels divided by its scale, less a panel.
    QTest::newRow("1920x1080 at 200 %") << QRect(0, 16, 960, 524) << 2.0 << true;
    QTest::newRow("1366x768 at 150 %") << QRect(0, 0, 911, 490) << 1.5 << true;
    QTest::newRow("2560x1440 at 175 %, panel at the left")
        << QRect(40, 0, 1423, 823) << 1.75 << false;
    QTest::newRow("1366x768 at 125 %: as designed") << QRect(0, 0, 1093, 590) << 1.25 << false;
    QTest::newRow("1024x600 at 100 %: as designed") << QRect(0, 0, 1024, 570) << 1.0 << false;
}

// Where the designed layout is taller or wider than the screen's room, it is drawn smaller,
// keeping every proportion, so that the whole window is on the screen; up to 125 % it is drawn
// as designed, whatever the screen.
void WindowLookTest::theLayoutShrinksToFitTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(qreal, scale);
    QFETCH(bool, shrinks);
    QHash<QString, QRect> designed;
    for (const QWidget *widget : form_->findChildren<QWidget *>()) {
        if (!widget->objectName().isEmpty())
            designed.insert(widget->objectName(), widget->geometry());
    }
    const QSize designedSize = form_->size();
    openOn({available, scale});
    const qreal factor = form_->layoutScale();
    if (!shrinks) {
        QCOMPARE(factor, 1.0);
        QCOMPARE(form_->size(), designedSize);
        if (available.height() >= designedSize.height() + 44)
            QVERIFY(available.contains(QRect(form_->pos(), form_->size())));
        // Where it does not fit, its title bar and top are in view all the same.
        QVERIFY(available.contains(form_->pos()));
        return;
    }
    QVERIFY(factor < 1);
    // The window with a title bar of 40 points and thin borders is inside the room, centred
    // across it (a window's place is its frame's).
    const QRect framed(form_->pos(), form_->size().grownBy(QMargins(4, 40, 4, 4)));
    QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(framed.x())
                                                        .arg(framed.y())
                                                        .arg(framed.width())
                                                        .arg(framed.height())));
    QVERIFY(std::abs(framed.center().x() - available.center().x()) <= 1);
    // The largest that fits: one side fills its room.
    QVERIFY(framed.height() >= available.height() - 2 || framed.width() >= available.width() - 2);
    // Every control where the design puts it, in proportion, within a point.
    for (auto it = designed.constBegin(); it != designed.constEnd(); ++it) {
        const QWidget *widget = form_->findChild<QWidget *>(it.key());
        // A text box in a caption's gap sits in the middle of the gap the letters leave, which
        // moves with the letters' rounding (the captions' check below holds it).
        const int slack = it.key() == "Text2" || it.key() == "Text3" ? 20 : 1;
        // An option button is widened where its caption's letters need it.
        const int wider = qobject_cast<const QRadioButton *>(widget) ? 10 : 1;
        if (!widget || !widget->parentWidget() ||
            !(widget->parentWidget() == form_.get() ||
              qobject_cast<QGroupBox *>(widget->parentWidget())))
            continue;
        const QRect want(QPoint(qRound(it->left() * factor), qRound(it->top() * factor)),
                         QSize(qRound(it->width() * factor), qRound(it->height() * factor)));
        const QRect got = widget->geometry();
        QVERIFY2(std::abs(got.left() - want.left()) <= slack &&
                     std::abs(got.top() - want.top()) <= 1 && got.width() - want.width() >= -1 &&
                     got.width() - want.width() <= wider &&
                     std::abs(got.height() - want.height()) <= 1,
                 qPrintable(it.key()));
        QVERIFY2(
            form_->rect().contains(QRect(widget->mapTo(form_.get(), QPoint(0, 0)), widget->size())),
            qPrintable(it.key() + " is outside the window"));
    }
    // And it still reads.
    checkCaptions();
    // A click on the smaller controls still reaches them.
    auto *option = control<QRadioButton>("Option6");
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(5, option->height() / 2));
    QVERIFY(option->isChecked());
}

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
