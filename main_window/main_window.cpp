#include "main_window/main_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <QtMath>

#include "main_window/error_report.h"
#include "platform/dialogs.h"
#include "platform/frame_overlay.h"
#include "platform/light_palette.h"
#include "platform/option_button_style.h"
#include "platform/shell_folders.h"
#include "settings/settings_store.h"
#include "ui_form1.h"

namespace {

const int kTitleLimit = 40;
const int kListColumnWidth = 467; // 7000 twips

// A Windows cursor file keeps its hot spot in the first directory entry.
QPoint cursorHotSpot(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(14);
    if (head.size() < 14 || head[2] != 2) // type 2: cursor
        return {};
    auto u16 = [&](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return {u16(10), u16(12)};
}

} // namespace

QString Form1::locationOf(const char *procedure)
{
    return QStringLiteral("in Velmaro2021/08/31.Form1.%1 ").arg(QLatin1String(procedure));
}

Form1::Environment Form1::defaultEnvironment()
{
    return {QCoreApplication::applicationDirPath(),
            defaultOutputFolderPath,
            kProductName,
            [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); },
            {}};
}

Form1::Environment Form1::environmentWith(const QString &programFolder, const QString &outputFolder)
{
    Environment environment = defaultEnvironment();
    environment.programFolder = programFolder;
    environment.defaultOutputFolder = [outputFolder] { return outputFolder; };
    return environment;
}

Form1::Form1(Dialogs &dialogs, SettingsStore &settings, Environment environment, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Form1>())
    , dialogs_(dialogs)
    , settings_(settings)
    , environment_(std::move(environment))
{
    ui->setupUi(this);
    // A form holds whole points only.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        QFont font = button->font();
        font.setPointSizeF(11.25);
        button->setFont(font);
    }
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    scaleOptions_ = {ui->Option1, ui->Option2, ui->Option3, ui->Option4,
                     ui->Option5, ui->Option6, ui->Option7, ui->Option8};
    fitToScreen();
    new FrameOverlay(ui->ListView1); // its edges stay whole at fractional screen scales
    // The store brings a read value into the slider's range: one range for both.
    ui->Slider1->setRange(setting::Slider1.lowest, setting::Slider1.highest);
    ui->ListView1->setToolTip(
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line "
                       "to right and out of window to reveal full names."));
    ui->ProgressBar1->setProgressText(QStringLiteral("Progress Bar"));

    connect(ui->PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(ui->PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(ui->PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(ui->PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(ui->PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(ui->PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(ui->PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(ui->PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connectChangeHandlers();
    installPointerRule();
    installListHandlers();
    Form_Load();
}

Form1::~Form1() = default;

namespace {

// Room for the window manager's frame around the window: a title bar and thin borders.
const QMargins kWindowFrame(4, 40, 4, 4);

// Letters do not shrink exactly in proportion (a size is rounded to whole pixels), so the
// captions are given the room their letters take at the smaller size: an option button is made
// wider where its caption needs it, and a text box in a caption's gap ("Zoom          x") is put
// in the middle of the gap, between the ink of the words before it and of those after it.
void fitCaptions(const QList<QRadioButton *> &options)
{
    for (QRadioButton *option : options) {
        const QString caption = option->text();
        QStyleOptionButton button;
        button.initFrom(option);
        button.text = caption;
        const QRect contents =
            option->style()->subElementRect(QStyle::SE_RadioButtonContents, &button, option);
        const QFontMetricsF metrics(option->font());
        const int needed = contents.left() + qCeil(metrics.horizontalAdvance(caption));
        if (needed > option->width())
            option->resize(needed, option->height());
        const qsizetype gap = caption.indexOf(QLatin1String("  "));
        if (gap < 0)
            continue;
        const qsizetype after = caption.lastIndexOf(QLatin1String("  ")) + 2;
        const qreal before = metrics.tightBoundingRect(caption.left(gap)).right();
        const qreal next = metrics.horizontalAdvance(caption.left(after)) +
                           metrics.tightBoundingRect(caption.mid(after)).left();
        for (QLineEdit *box :
             option->parentWidget()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
            if (box->geometry().intersects(option->geometry())) {
                box->move(option->x() + contents.left() +
                              qRound((before + next) / 2 - box->width() / 2.0),
                          box->y());
            }
        }
    }
}

} // namespace

void Form1::fitToScreen()
{
    // Up to this scale the layout is always drawn as designed.
    const qreal kKeptScale = 1.25;

    ScreenArea area;
    if (environment_.screenArea) {
        area = environment_.screenArea();
    } else if (const QScreen *screen = this->screen()) {
        area = {screen->availableGeometry(), screen->devicePixelRatio()};
    }
    const QSize designed = size();
    const QSize room = area.available.marginsRemoved(kWindowFrame).size();
    if (area.scale > kKeptScale + 1e-9 && room.isValid() &&
        (designed.width() > room.width() || designed.height() > room.height())) {
        layoutScale_ = std::min(qreal(room.width()) / designed.width(),
                                qreal(room.height()) / designed.height());
    }
    applyOwnLook();
    if (layoutScale_ != 1)
        scaleLayout(layoutScale_);
    setFixedSize(size());
    // Centred where it fits; where it does not, the title bar and the top stay in view.
    const QSize framed = size().grownBy(kWindowFrame);
    move(area.available.topLeft() +
         QPoint(std::max(0, (area.available.width() - framed.width()) / 2),
                std::max(0, (area.available.height() - framed.height()) / 2)));
}

void Form1::scaleLayout(qreal factor)
{
    // The designed controls: the window's own and those inside its frames. Their parts (the
    // list's header and scroll bars) follow them.
    QList<QWidget *> designed{this};
    for (QWidget *widget : findChildren<QWidget *>()) {
        QWidget *parent = widget->parentWidget();
        if (parent == this || qobject_cast<QGroupBox *>(parent))
            designed.append(widget);
    }
    auto scaled = [factor](int value) { return qRound(value * factor); };
    QList<QPair<QWidget *, QFont>> fonts;
    for (QWidget *widget : std::as_const(designed)) {
        // Edges rounded, not sizes, so that neighbours keep their gaps.
        const QRect at = widget->geometry();
        const QPoint topLeft(scaled(at.left()), scaled(at.top()));
        const QPoint end(scaled(at.left() + at.width()), scaled(at.top() + at.height()));
        if (widget == this)
            setFixedSize(end.x() - topLeft.x(), end.y() - topLeft.y());
        else
            widget->setGeometry(QRect(topLeft, end - QPoint(1, 1)));
        if (widget == this || widget->testAttribute(Qt::WA_SetFont))
            fonts.append({widget, widget->font()});
    }
    for (const auto &[widget, designedFont] : std::as_const(fonts)) {
        QFont font = designedFont;
        font.setPointSizeF(designedFont.pointSizeF() * factor);
        // Unhinted, so that each letter's advance shrinks with the size.
        font.setHintingPreference(QFont::PreferNoHinting);
        widget->setFont(font);
    }
    fitCaptions(findChildren<QRadioButton *>());
}

void Form1::applyOwnLook()
{
    // White with black text on any desktop: a dark colour scheme would bring light text.
    setPalette(LightPalette());
    // The style's measures, not only its colours, must leave the captions their room: the
    // option buttons and frames are placed by a style of the window's own. Under a style that
    // paints dark whatever the palette, every control takes a light one.
    QStyle *instead = LightStyleInstead(style(), palette(), font());
    auto *windowStyle = new OptionButtonStyle(instead, layoutScale_);
    // A child made after the controls, so it is deleted after them.
    windowStyle->setParent(this);
    if (instead) {
        for (QWidget *widget : findChildren<QWidget *>())
            widget->setStyle(windowStyle);
        return;
    }
    for (QAbstractButton *option :
         scaleOptions_ + QList<QAbstractButton *>{ui->Option21, ui->Option22})
        option->setStyle(windowStyle);
    for (QGroupBox *frame : {ui->Frame1, ui->Frame2, ui->Frame3, ui->Frame4})
        frame->setStyle(windowStyle);
}

QString Form1::SetApplicationTitle(const QString &productName)
{
    QString title = productName;
    while (title.size() > kTitleLimit) {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        // A single word longer than the limit is cut at the limit.
        title = blank > 0 ? title.left(blank) : title.left(kTitleLimit);
    }
    return title;
}

void Form1::Form_Load()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), kLoadLocation);
    trap.run(100, [&] { ApplySkin(); });
    trap.run(104, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(QIcon(QStringLiteral(":/trovaline/trovaline.png")));
        applicationTitle_ = SetApplicationTitle(environment_.productName);
        QCoreApplication::setApplicationName(applicationTitle_);
    });
    const QString hand = QDir(environment_.programFolder).filePath(QStringLiteral("HAND-M.CUR"));
    if (trap.test(106, [&] { return QFileInfo::exists(hand); })) {
        trap.run(108, [&] {
            const QPixmap picture(hand);
            if (picture.isNull())
                throw StepFailure(QLatin1String(failure::kInvalidPicture));
            const QPoint hotSpot = cursorHotSpot(hand);
            handCursor_ = QCursor(picture, hotSpot.x(), hotSpot.y());
        });
    }
    if (trap.test(110, [&] { return settings_.read(setting::Snapshot).isEmpty(); }))
        trap.run(110, [&] { RecordSampleFiles(); });
    trap.run(128, [&] { ui->ListView1->setHeaderLabels({QStringLiteral("JPG File(s)")}); });
    trap.run(130,
             [&] { ui->ListView1->setColumnWidth(0, qRound(kListColumnWidth * layoutScale_)); });

    trap.run(132, [&] {
        // The default is needed only when nothing is stored: a remembered folder is restored
        // even where the platform has none of the default folders.
        QString text = settings_.read(setting::Text1);
        if (!settings_.contains(setting::Text1)) {
            const QString folder =
                environment_.defaultOutputFolder ? environment_.defaultOutputFolder() : QString();
            if (folder.isEmpty())
                throw StepFailure(
                    QStringLiteral("No desktop, pictures or home folder is available"));
            text = folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
        }
        ui->Text1->setText(text);
    });
    trap.run(134, [&] { ui->Text2->setText(settings_.read(setting::Text2)); });
    trap.run(136, [&] { ui->Text3->setText(settings_.read(setting::Text3)); });
    restoreOption(138, ui->Option1, setting::Option1);
    restoreOption(140, ui->Option2, setting::Option2);
    restoreOption(142, ui->Option3, setting::Option3);
    restoreOption(144, ui->Option4, setting::Option4);
    restoreOption(146, ui->Option8, setting::Option8);
    restoreOption(148, ui->Option7, setting::Option7);
    restoreOption(150, ui->Option6, setting::Option6);
    restoreOption(152, ui->Option5, setting::Option5);
    restoreOption(154, ui->Option21, setting::Option21);
    restoreOption(156, ui->Option22, setting::Option22);
    // The program never stores a value outside the slider's range; a hand-edited one is
    // brought into it, however large.
    trap.run(158, [&] { ui->Slider1->setValue(settings_.read(setting::Slider1)); });
    trap.run(160, [&] { ui->Frame4->setTitle(QString::number(ui->Slider1->value()) + '%'); });
    if (trap.test(162, [&] { return ui->Option21->isChecked(); }))
        trap.run(164, [&] { ui->Frame4->setEnabled(false); });
    else if (trap.test(166, [&] { return ui->Option22->isChecked(); }))
        trap.run(168, [&] { ui->Frame4->setEnabled(true); });
}

void Form1::ApplySkin()
{
    const QString skin = QDir(environment_.programFolder).filePath(QStringLiteral("x/o.cjs"));
    if (!QFileInfo::exists(skin))
        return;
    // The window, its frames and option buttons take the button face; the file is the look.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw StepFailure(file.errorString());
    setStyleSheet(QString::fromUtf8(file.readAll()));
}

void Form1::restoreOption(int line, QAbstractButton *option, const setting::Flag &key)
{
    ErrorTrap trap(applicationErrorReport(dialogs_), kLoadLocation);
    trap.run(line, [&] {
        const bool selected = settings_.read(key);
        if (selected == option->isChecked())
            return;
        if (selected) {
            option->setChecked(true);
            // As a user's click would.
            if (option == ui->Option21)
                Option21_Click();
            else if (option == ui->Option22)
                Option22_Click();
            else
                saveScaleOptions();
        } else {
            // An option button of a group is unselected only by selecting another one.
            option->setAutoExclusive(false);
            option->setChecked(false);
            option->setAutoExclusive(true);
        }
    });
}

void Form1::connectChangeHandlers()
{
    // A click writes its group's keys even on the option already selected.
    for (QAbstractButton *option : std::as_const(scaleOptions_))
        connect(option, &QAbstractButton::clicked, this, &Form1::saveScaleOptions);
    connect(ui->Option21, &QAbstractButton::clicked, this, &Form1::Option21_Click);
    connect(ui->Option22, &QAbstractButton::clicked, this, &Form1::Option22_Click);
    connect(ui->Text1, &QLineEdit::textChanged, this,
            [this](const QString &text) { settings_.write(setting::Text1, text); });
    connect(ui->Text2, &QLineEdit::textChanged, this,
            [this](const QString &text) { settings_.write(setting::Text2, text); });
    connect(ui->Text3, &QLineEdit::textChanged, this,
            [this](const QString &text) { settings_.write(setting::Text3, text); });
    connect(ui->Slider1, &QSlider::valueChanged, this, &Form1::Slider1_Change);
    ui->Text2->installEventFilter(this);
}

void Form1::saveScaleOptions()
{
    for (int i = 0; i < scaleOptions_.size(); ++i)
        settings_.write(setting::kScaleOptions[i], scaleOptions_[i]->isChecked());
}

void Form1::Option21_Click()
{
    saveQualityOptions();
    ui->Frame4->setEnabled(false);
}

void Form1::Option22_Click()
{
    saveQualityOptions();
    ui->Frame4->setEnabled(true);
}

void Form1::saveQualityOptions()
{
    settings_.write(setting::Option21, ui->Option21->isChecked());
    settings_.write(setting::Option22, ui->Option22->isChecked());
}

void Form1::Slider1_Change(int value)
{
    ui->Frame4->setTitle(QString::number(value) + QLatin1Char('%'));
    settings_.write(setting::Slider1, value);
}

void Form1::Text2_LostFocus()
{
    bool isNumber = false;
    const double value = QLocale::c().toDouble(ui->Text2->text().trimmed(), &isNumber);
    if (isNumber) {
        // Enlarging stops at 10 times; anything whose whole value is 10 or less stays as typed.
        if (std::nearbyint(value) > 10)
            ui->Text2->setText(QStringLiteral("10"));
        return;
    }
    dialogs_.message(applicationTitle_, QStringLiteral("Must be a numeric value."),
                     Dialogs::Icon::None);
    // After the focus change under way has settled.
    QTimer::singleShot(0, ui->Text2, [this] { ui->Text2->setFocus(Qt::OtherFocusReason); });
}

void Form1::installPointerRule()
{
    pushButtons_ = {ui->PushButton1, ui->PushButton2, ui->PushButton3, ui->PushButton4,
                    ui->PushButton5, ui->PushButton6, ui->PushButton7, ui->PushButton8};
    plainControls_ = {this,        ui->Frame1,   ui->Frame2,   ui->Frame3, ui->Frame4, ui->Option1,
                      ui->Option2, ui->Option21, ui->Option22, ui->Text1,  ui->Text2};
    for (QWidget *widget : pushButtons_ + plainControls_) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Text2 && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // Switching windows (a message box included) is not leaving the box.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Text2_LostFocus();
    }
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        if (mousePointer_ != MousePointer::Busy) {
            if (pushButtons_.contains(watched))
                setMousePointer(MousePointer::Custom);
            else if (plainControls_.contains(watched))
                setMousePointer(MousePointer::Default);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::setMousePointer(MousePointer pointer)
{
    mousePointer_ = pointer;
    switch (pointer) {
    case MousePointer::Busy:
        setCursor(Qt::WaitCursor);
        break;
    case MousePointer::Custom:
        setCursor(handCursor_);
        break;
    case MousePointer::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    case MousePointer::Default:
        unsetCursor();
        break;
    }
}

void Form1::PushButton6_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton6_Click"));
    trap.run(100, [&] {
        dialogs_.message(
            applicationTitle_,
            QStringLiteral("This software currently supports the following image "
                           "formats: jpg, bmp, gif, png, webp, tif, avif.\r\n\r\nIf you "
                           "need more "
                           "formats added, please contact Team Kestrune at ") +
                kContactPage,
            Dialogs::Icon::None);
    });
}

void Form1::PushButton7_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton7_Click"));
    QString chosen;
    trap.run(100, [&] {
        const QString start = settings_.read(setting::LastFolderDot);
        chosen = dialogs_.chooseFolder(this, QStringLiteral("Please select folder:"), start);
    });
    if (trap.test(102, [&] { return chosen.isEmpty(); }))
        return;
    trap.run(104, [&] { settings_.write(setting::LastFolderDot, chosen); });
    const QString separator = QDir::separator();
    if (trap.test(106, [&] { return !chosen.endsWith(separator); }))
        trap.run(106, [&] { ui->Text1->setText(chosen + separator); });
    else
        trap.run(108, [&] { ui->Text1->setText(chosen); });
}

void Form1::PushButton8_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton8_Click"));
    trap.run(100, [&] {
        QString fixed = ui->Option22->text();
        fixed.remove(QLatin1Char(':'));
        dialogs_.message(
            applicationTitle_,
            ui->Option21->text() +
                QStringLiteral(" will automatically detect the image quality of each input JPG "
                               "file and use this information to create a similar quality "
                               "output JPG file.\r\n\r\n") +
                fixed +
                QStringLiteral(" will use the same image quality for every output JPG file."),
            Dialogs::Icon::None);
    });
}

void Form1::closeEvent(QCloseEvent *event)
{
    // A run, a folder walk or a drop under way sees this and stops where it stands; every
    // running converter is ended, and a run removes the converter folder on its way out.
    closing_ = true;
    runner_.terminate();
    event->accept();
}
