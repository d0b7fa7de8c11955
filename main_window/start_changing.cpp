/*
 * Runs the "Start Changing" batch from the window's current controls. PushButton2_Click refuses to
 * start while BatchRunning is set, builds a RunHost on its own stack, reads the choices once,
 * picks how many converters run together and hands everything to one BatchRun. RunHost is the
 * run's view of the window: notices go to the dialogs unless closing_ is set, busy state sets the
 * pointer and holds the list's removals, and stillListed answers from a cached set of list texts
 * that model signals mark stale. Closing the window sets closing_, which ends the run through
 * stopRequested.
 */
#include <optional>

#include <QAbstractItemModel>
#include <QSet>
#include <QThread>

#include "batch/batch_run.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/dialogs.h"
#include "platform/system_memory.h"
#include "ui_form1.h"

// The window as a run sees it.
class Form1::RunHost : public BatchHost
{
public:
    // Each of the six model signals only marks the cached path set stale, so a run that asks
    // stillListed for thousands of files rebuilds the set once per list change rather than once
    // per question.
    explicit RunHost(Form1 &form)
        : form_(form)
    {
        // The list's paths are gathered again only after the list changed.
        QAbstractItemModel *model = form_.ui->ListView1->model();
        // The lambda captures this, so its connections must not outlive the host; the destructor
        // removes them.
        const auto changed = [this] { listedDirty_ = true; };
        connections_ = {
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, changed),
            QObject::connect(model, &QAbstractItemModel::rowsInserted, changed),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, changed),
            QObject::connect(model, &QAbstractItemModel::dataChanged, changed),
            QObject::connect(model, &QAbstractItemModel::modelReset, changed),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, changed),
        };
    }
    // The host lives on PushButton2_Click's stack while the list model lives on, so each
    // connection is dropped here; otherwise a later list change would write through a dangling
    // this.
    ~RunHost() override
    {
        for (const QMetaObject::Connection &connection : std::as_const(connections_))
            QObject::disconnect(connection);
    }
    RunHost(const RunHost &) = delete;
    RunHost &operator=(const RunHost &) = delete;

    // Empty details means the box shows no details button.
    void notice(const QString &text) override { detailedNotice(text, {}); }
    void detailedNotice(const QString &text, const QString &details) override
    {
        // Once the window is closing nothing more is asked of the user.
        if (!form_.closing_)
            form_.dialogs_.detailedMessage(form_.applicationTitle(), text, details,
                                           Dialogs::Icon::None);
    }
    // The hourglass, and the list's removals held off until the run is over: a folder walk
    // that ends meanwhile lifts only its own hold (and shows the arrow until the next file).
    void setBusy(bool busy) override
    {
        // A hold is made only when none exists, so busy, busy, idle makes one hold and releases it
        // once; a release with no hold does nothing.
        if (!busy)
            hold_.reset();
        else if (!hold_)
            hold_.emplace(form_.inputList());
        form_.setMousePointer(busy ? MousePointer::Busy : MousePointer::Default);
    }
    // Read live from the list each time, not from the cached set.
    int listedCount() override { return form_.ui->ListView1->topLevelItemCount(); }
    bool stillListed(const QString &path) override
    {
        // Rebuilds from column 0 of every top-level item; duplicate paths collapse into one entry.
        if (listedDirty_) {
            listed_.clear();
            const QTreeWidget *list = form_.ui->ListView1;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                listed_.insert(list->topLevelItem(i)->text(0));
            listedDirty_ = false;
        }
        return listed_.contains(path);
    }
    // The run polls this, so a close that arrives during a pump stops it.
    bool stopRequested() override { return form_.closing_; }

private:
    Form1 &form_;
    QList<QMetaObject::Connection> connections_;
    QSet<QString> listed_;
    // Starts stale so the first question builds the set.
    bool listedDirty_ = true;
    std::optional<InputList::RemovalHold> hold_;
};

// Inputs are the list's column-0 texts in list order. The first checked option in table order sets
// the scale; when none is checked, scale and quality keep BatchChoices's defaults. The texts and
// slider value are copied unparsed, the slider even when quality is not Fixed.
BatchChoices Form1::choicesFromControls() const
{
    BatchChoices choices;
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i)
        choices.inputs.append(ui->ListView1->topLevelItem(i)->text(0));
    const std::pair<const QAbstractButton *, ScaleChoice> scales[] = {
        {ui->Option1, ScaleChoice::Zoom2},   {ui->Option2, ScaleChoice::Zoom3},
        {ui->Option3, ScaleChoice::Zoom4},   {ui->Option4, ScaleChoice::ZoomN},
        {ui->Option5, ScaleChoice::Half},    {ui->Option6, ScaleChoice::Third},
        {ui->Option7, ScaleChoice::Quarter}, {ui->Option8, ScaleChoice::ReduceN},
    };
    for (const auto &[option, scale] : scales) {
        if (option->isChecked()) {
            choices.scale = scale;
            break;
        }
    }
    choices.zoomText = ui->Text2->text();
    choices.reduceText = ui->Text3->text();
    if (ui->Option21->isChecked())
        choices.quality = QualityChoice::SmartDetect;
    else if (ui->Option22->isChecked())
        choices.quality = QualityChoice::Fixed;
    choices.fixedQuality = ui->Slider1->value();
    choices.outputFolder = ui->Text1->text();
    return choices;
}

void Form1::PushButton2_Click()
{
    // A click handled during one of the run's pumps lands here and returns at once.
    if (BatchRunning) // 100
        return;
    BatchRunning = true; // 102
    // Taken once: what the user does while the run goes on does not change what it does.
    RunHost host(*this);
    // A positive override wins: conversionsAtOnce 2 gives 2 on any machine; 0 leaves the choice to
    // BatchRun from core count and free memory.
    const int atOnce =
        environment_.conversionsAtOnce > 0
            ? environment_.conversionsAtOnce
            : BatchRun::conversionsAtOnce(QThread::idealThreadCount(), availableMemory());
    BatchRun run(choicesFromControls(), {host, applicationErrorReport(dialogs_), kBatchLocation,
                                         *ui->ProgressBar1, runner_, deployment_, pump_, atOnce});
    run.run();
    // Kept after the run so lastCommandLine() still answers once the BatchRun is gone.
    lastCommandLine_ = run.lastCommandLine();
    BatchRunning = false; // 202
}
