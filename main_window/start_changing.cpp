#include <cmath>
#include <cstdlib>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QPersistentModelIndex>
#include <QSet>

#include "batch/conversion_choices.h"
#include "files/path_routines.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/dialogs.h"
#include "ui_form1.h"

namespace {

const int kMaxSide = 15000;

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// What one batch keeps from step to step.
struct Form1::Run
{
    ErrorTrap trap;
    QByteArray converterImage;
    QString converterCommand;
    std::int16_t scalePercent = 0;
    std::int16_t outputQuality = 0;
    int itemCount = 0;
    QList<QPersistentModelIndex> items; // the list as the loop began
    QSet<QString> inputs;               // canonical paths of the listed files
    QList<FailedItem> failures;
};

void Form1::showNotice(const QString &text)
{
    // Once the window is closing nothing more is asked of the user.
    if (!closing_)
        dialogs_.message(applicationTitle(), text, Dialogs::Icon::None);
}

void Form1::PushButton2_Click()
{
    if (BatchRunning) // 100
        return;
    Run run{ErrorTrap(dialogs_, kBatchLocation), {}, {}, 0, 0, 0, {}, {}, {}};
    ErrorTrap &trap = run.trap;
    trap.run(102, [&] { BatchRunning = true; });

    if (trap.test(104, [&] { return ui->ListView1->topLevelItemCount() == 0; })) {
        trap.run(200, [&] { showNotice(QStringLiteral("No files added.")); });
        BatchRunning = false; // 202
        return;
    }
    if (trap.test(106, [&] { return !FolderExists(ui->Text1->text()); })) {
        trap.run(198, [&] {
            showNotice(QStringLiteral("Folder does not exist. Please select another folder."));
        });
        BatchRunning = false; // 202
        return;
    }
    trap.run(108, [&] { setMousePointer(MousePointer::Busy); });

    trap.run(112, [&] { run.converterImage = ConverterDeployment::ConverterImage(); });
    trap.run(114, [&] { deployment_.deploy(run.converterImage); });
    trap.run(116, [&] {
        run.converterCommand = QLatin1Char('"') + deployment_.converterPath() + QLatin1Char('"');
    });

    // The first selected scale decides.
    if (trap.test(118, [&] { return ui->Option1->isChecked(); }))
        trap.run(120, [&] { run.scalePercent = 200; });
    else if (trap.test(122, [&] { return ui->Option2->isChecked(); }))
        trap.run(124, [&] { run.scalePercent = 300; });
    else if (trap.test(126, [&] { return ui->Option3->isChecked(); }))
        trap.run(128, [&] { run.scalePercent = 400; });
    else if (trap.test(130, [&] { return ui->Option4->isChecked(); }))
        trap.run(132, [&] { run.scalePercent = zoomPercent(ui->Text2->text()); });
    else if (trap.test(134, [&] { return ui->Option5->isChecked(); }))
        trap.run(136, [&] { run.scalePercent = 50; });
    else if (trap.test(138, [&] { return ui->Option6->isChecked(); }))
        trap.run(140, [&] { run.scalePercent = 33; });
    else if (trap.test(142, [&] { return ui->Option7->isChecked(); }))
        trap.run(144, [&] { run.scalePercent = 25; });
    else if (trap.test(146, [&] { return ui->Option8->isChecked(); }))
        trap.run(148, [&] { run.scalePercent = reducePercent(ui->Text3->text()); });

    trap.run(150, [&] {
        run.itemCount = ui->ListView1->topLevelItemCount();
        // An output must never land on any listed picture.
        for (int i = 0; i < run.itemCount; ++i) {
            run.items.append(QPersistentModelIndex(ui->ListView1->model()->index(i, 0)));
            const QString path = canonical(ui->ListView1->topLevelItem(i)->text(0));
            if (!path.isEmpty())
                run.inputs.insert(path);
        }
    });
    for (int i = 1; i <= run.items.size(); ++i) {
        if (closing_)
            break;
        // Items removed meanwhile are not met; items added wait for the next run.
        if (run.items[i - 1].isValid())
            convertItem(run, i);
    }

    trap.run(188, [&] { deployment_.remove(); });
    trap.run(190, [&] { setMousePointer(MousePointer::Default); });
    trap.run(192, [&] { ui->ProgressBar1->setProgressValue(0); });
    trap.run(194, [&] { ui->ProgressBar1->setProgressText(QStringLiteral("Progress Bar")); });
    trap.run(196, [&] { showNotice(closingMessage(run.itemCount, run.failures)); });
    BatchRunning = false; // 202
}

void Form1::convertItem(Run &run, int i)
{
    ErrorTrap &trap = run.trap;
    QString input;
    QSize probe;
    QString output;

    trap.run(152, [&] { setMousePointer(MousePointer::Busy); });
    trap.run(154, [&] { input = run.items[i - 1].data().toString(); });
    trap.run(156, [&] {
        const double share = double(i) / ui->ListView1->topLevelItemCount() * 100.0;
        ui->ProgressBar1->setProgressValue(int(std::nearbyint(share)));
    });
    trap.run(158, [&] {
        ui->ProgressBar1->setProgressText(QStringLiteral("Processing: ") + FileNameOf(input));
    });
    trap.run(160, [] { QCoreApplication::processEvents(); });
    if (closing_)
        return;

    // Every item is measured by its own header, PNG included; one whose header cannot be
    // read is not measured at all and is left to the converter to refuse.
    trap.run(164, [&] {
        QSize size = QImageReader(input).size();
        // Qt reports a top-down bitmap with a negative height.
        size.setHeight(std::abs(size.height()));
        if (!size.isValid())
            throw StepFailure(QLatin1String(failure::kInvalidPicture));
        probe = size;
    });
    bool fits = true;
    trap.run(166, [&] {
        const double scale = run.scalePercent / 100.0;
        fits = !probe.isValid() ||
               (probe.width() * scale <= kMaxSide && probe.height() * scale <= kMaxSide);
    });
    if (!fits) {
        trap.run(184, [&] {
            showNotice(QStringLiteral("Cannot enlarge ") + FileNameOf(input) +
                       QStringLiteral(".\r\nMaximum dimension of result file must be 15,000 "
                                      "pixels or less."));
        });
        run.failures.append({FileNameOf(input), QStringLiteral("the result would be larger "
                                                               "than 15,000 pixels")});
        return;
    }

    if (trap.test(168, [&] { return ui->Option21->isChecked(); })) {
        trap.run(170,
                 [&] { run.outputQuality = EstimateJpegQuality(probe, QFileInfo(input).size()); });
    } else if (trap.test(172, [&] { return ui->Option22->isChecked(); })) {
        trap.run(174, [&] { run.outputQuality = std::int16_t(ui->Slider1->value()); });
    }
    trap.run(176, [&] { output = ui->Text1->text() + FileNameOf(input); });

    const QString target = canonical(output);
    if (!target.isEmpty() && run.inputs.contains(target)) {
        run.failures.append({FileNameOf(input), QStringLiteral("the output folder holds this "
                                                               "listed picture, which is "
                                                               "never overwritten")});
        return;
    }
    trap.run(178, [&] { DeleteFileQuietly(output); });
    QStringList arguments;
    trap.run(180, [&] {
        // The text is what the converter is told; the child gets the same words as a list,
        // so that no name can be read as more than one word.
        lastCommandLine_ = converterCommandLine(run.converterCommand, run.scalePercent,
                                                run.outputQuality, output, input);
        arguments = converterArguments(run.scalePercent, run.outputQuality, output, input);
    });
    if (closing_)
        return;
    trap.run(182, [&] {
        runner_.ShellAndWait(deployment_.converterPath(), arguments, 0, ui->ProgressBar1,
                             ui->ProgressBar1->progressText(), ui->ProgressBar1->progressValue(),
                             ui->ListView1->topLevelItemCount());
    });
    const ChildOutcome &outcome = runner_.lastOutcome();
    const QString reason =
        conversionFailureReason(outcome.started, outcome.crashed, outcome.exitCode,
                                outcome.firstErrorLine, QFileInfo::exists(output));
    if (!reason.isEmpty())
        run.failures.append({FileNameOf(input), reason});
}
