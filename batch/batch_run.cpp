#include "batch/batch_run.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

#include "batch/child_runner.h"
#include "batch/conversion_choices.h"
#include "batch/converter_deployment.h"
#include "container_check.h"
#include "files/path_routines.h"
#include "platform/event_pump.h"
#include "platform/progress_display.h"

namespace {

// WebP, TIFF and AVIF (HEIC too) measured by what their containers declare, through the
// converter's own reader: Qt has no AVIF reader, and its WebP and TIFF plugins may be missing.
QSize containerSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    const uchar *mapped = file.map(0, file.size());
    if (!mapped)
        return {};
    const std::span<const std::uint8_t> bytes(mapped, std::size_t(file.size()));
    for (const container::Kind kind :
         {container::Kind::Webp, container::Kind::Tiff, container::Kind::Heif}) {
        container::Info info;
        if (container::looksLike(kind, bytes) && container::read(kind, bytes, info).empty() &&
            info.width <= INT_MAX && info.height <= INT_MAX)
            return QSize(int(info.width), int(info.height));
    }
    return {};
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The same file however it was spelled; a path that names nothing stands for itself.
QString fileKey(const QString &path)
{
    const QString key = canonical(path);
    return key.isEmpty() ? path : key;
}

// Where an output lands, whether it exists yet or not: the same for every spelling of the
// folder (the file itself may still be missing while its converter runs).
QString outputKeyOf(const QString &output)
{
    const QFileInfo file(output);
    const QString folder = file.absoluteDir().canonicalPath();
    return folder.isEmpty() ? file.absoluteFilePath() : folder + QLatin1Char('/') + file.fileName();
}

FileStamp stampOf(const QString &path)
{
    const std::filesystem::path file = QFileInfo(path).filesystemFilePath();
    std::error_code error;
    FileStamp stamp;
    if (!std::filesystem::is_regular_file(file, error))
        return stamp;
    stamp.size = std::filesystem::file_size(file, error);
    if (error)
        return stamp;
    stamp.modified = std::filesystem::last_write_time(file, error);
    stamp.exists = !error;
    return stamp;
}

} // namespace

BatchRun::BatchRun(BatchChoices choices, Seams seams)
    : choices_(std::move(choices))
    , seams_(std::move(seams))
    , trap_(seams_.report, seams_.location)
{
}

void BatchRun::run()
{
    ErrorTrap &trap = trap_;
    BatchHost &host = seams_.host;

    if (trap.test(104, [&] { return choices_.inputs.isEmpty(); })) {
        trap.run(200, [&] { host.notice(QStringLiteral("No files added.")); });
        return;
    }
    if (trap.test(106, [&] { return !FolderExists(choices_.outputFolder); })) {
        trap.run(198, [&] {
            host.notice(QStringLiteral("Folder does not exist. Please select another folder."));
        });
        return;
    }
    trap.run(108, [&] { host.setBusy(true); });

    trap.run(112, [&] { converterImage_ = ConverterDeployment::ConverterImage(); });
    trap.run(114, [&] {
        seams_.pump.pump(); // the window breathes before the converter is written out
        try {
            seams_.deployment.deploy(converterImage_);
        } catch (const std::exception &e) {
            deploymentFailure_ = QString::fromUtf8(e.what());
            throw;
        }
    });
    trap.run(116, [&] {
        converterCommand_ = QLatin1Char('"') + seams_.deployment.converterPath() + QLatin1Char('"');
    });
    computeScale();

    trap.run(150, [&] {
        for (const QString &input : std::as_const(choices_.inputs)) {
            results_.append({input, {}, ItemResult::Status::NotReached, {}});
            // An output must never land on any listed picture.
            const QString path = canonical(input);
            if (!path.isEmpty())
                inputs_.insert(path);
        }
    });
    for (int i = 1; i <= results_.size(); ++i) {
        if (host.stopRequested())
            break;
        collectEnded();
        ItemResult &result = results_[i - 1];
        // Files taken off the list are not met, a file listed twice is converted once, and
        // files added meanwhile wait for the next run.
        if (!host.stillListed(result.input))
            result.status = ItemResult::Status::Removed;
        else if (handled_.contains(fileKey(result.input)))
            result.status = ItemResult::Status::Repeated;
        else
            convertItem(i);
    }
    // The last converters end (or, once the program is closing, are ended) before the converter
    // is removed.
    if (host.stopRequested())
        seams_.runner.terminate();
    trap.run(182, [&] { waitUntil([&] { return seams_.runner.runningCount() == 0; }); });
    collectEnded();

    const bool stopped = host.stopRequested();
    trap.run(188, [&] {
        seams_.pump.pump();
        seams_.deployment.remove();
    });
    trap.run(190, [&] { host.setBusy(false); });
    trap.run(192, [&] { seams_.progress.setProgressValue(0); });
    trap.run(194, [&] { seams_.progress.setProgressText(QStringLiteral("Progress Bar")); });
    // Once the program is closing nothing more is asked of the user.
    if (!stopped)
        trap.run(196, [&] {
            const ClosingMessage message = closingMessage(int(results_.size()), failures());
            host.detailedNotice(message.text, message.details);
        });
}

void BatchRun::computeScale()
{
    ErrorTrap &trap = trap_;
    struct Option
    {
        ScaleChoice choice;
        int testLine;
        std::function<std::int16_t()> percent;
    };
    const Option options[] = {
        {ScaleChoice::Zoom2, 118, [] { return std::int16_t(200); }},
        {ScaleChoice::Zoom3, 122, [] { return std::int16_t(300); }},
        {ScaleChoice::Zoom4, 126, [] { return std::int16_t(400); }},
        {ScaleChoice::ZoomN, 130, [&] { return zoomPercent(choices_.zoomText); }},
        {ScaleChoice::Half, 134, [] { return std::int16_t(50); }},
        {ScaleChoice::Third, 138, [] { return std::int16_t(33); }},
        {ScaleChoice::Quarter, 142, [] { return std::int16_t(25); }},
        {ScaleChoice::ReduceN, 146, [&] { return reducePercent(choices_.reduceText); }},
    };
    // The first selected option decides; its set step follows its test.
    for (const Option &option : options) {
        if (trap.test(option.testLine, [&] { return choices_.scale == option.choice; })) {
            trap.run(option.testLine + 2, [&] { scalePercent_ = option.percent(); });
            return;
        }
    }
}

QString BatchRun::outputPathFor(const QString &input) const
{
    QString folder = choices_.outputFolder;
    // A folder typed without its trailing separator still receives the file.
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + FileNameOf(input);
}

void BatchRun::convertItem(int i)
{
    ErrorTrap &trap = trap_;
    BatchHost &host = seams_.host;
    ProgressDisplay &progress = seams_.progress;
    ItemResult &result = results_[i - 1];
    QString input;
    QSize probe;
    QString output;

    trap.run(152, [&] { host.setBusy(true); });
    trap.run(154, [&] { input = result.input; });
    trap.run(156, [&] {
        const int count = host.listedCount();
        if (count == 0)
            throw StepFailure(QLatin1String(failure::kDivisionByZero));
        progress.setProgressValue(int(std::nearbyint(double(i) / count * 100.0)));
    });
    trap.run(158,
             [&] { progress.setProgressText(QStringLiteral("Processing: ") + FileNameOf(input)); });
    trap.run(160, [&] { seams_.pump.pump(); });
    if (host.stopRequested())
        return;
    handled_.insert(fileKey(input));

    // Every item is measured by its own header, PNG included; one whose header cannot be
    // read is not measured at all and is left to the converter to refuse.
    trap.run(164, [&] {
        QSize size = QImageReader(input).size();
        // Qt reports a top-down bitmap with a negative height.
        size.setHeight(std::abs(size.height()));
        if (!size.isValid())
            size = containerSize(input);
        if (!size.isValid())
            throw StepFailure(QLatin1String(failure::kInvalidPicture));
        probe = size;
    });
    bool fits = true;
    trap.run(166, [&] {
        const double scale = scalePercent_ / 100.0;
        fits = !probe.isValid() ||
               (probe.width() * scale <= kMaxSide && probe.height() * scale <= kMaxSide);
    });
    if (!fits) {
        const QString maxSide = QLocale(QLocale::English).toString(kMaxSide); // "15,000"
        trap.run(184, [&] {
            host.notice(QStringLiteral("Cannot enlarge ") + oneLine(FileNameOf(input)) +
                        QStringLiteral(".\r\nMaximum dimension of result file must be ") + maxSide +
                        QStringLiteral(" pixels or less."));
        });
        result.status = ItemResult::Status::TooLarge;
        result.reason = QStringLiteral("the result would be larger than ") + maxSide +
                        QStringLiteral(" pixels");
        return;
    }

    if (trap.test(168, [&] { return choices_.quality == QualityChoice::SmartDetect; })) {
        trap.run(170, [&] { outputQuality_ = EstimateJpegQuality(probe, input); });
    } else if (trap.test(172, [&] { return choices_.quality == QualityChoice::Fixed; })) {
        trap.run(174, [&] { outputQuality_ = toInt16(choices_.fixedQuality); });
    }
    trap.run(176, [&] { output = outputPathFor(input); });
    result.output = output;

    const QString target = canonical(output);
    if (!target.isEmpty() && inputs_.contains(target)) {
        result.status = ItemResult::Status::Failed;
        result.reason = QStringLiteral("the output folder holds this listed picture, which is "
                                       "never overwritten");
        return;
    }
    // An earlier file of the same name that is still being converted decides, as if it had
    // been converted first: its result is waited for.
    const QString key = outputKeyOf(output);
    for (auto it = running_.cbegin(); it != running_.cend(); ++it) {
        if (it->outputKey != key)
            continue;
        const int child = it.key();
        trap.run(182, [&] { waitUntil([&] { return seams_.runner.hasEnded(child); }); });
        collectEnded();
        break;
    }
    if (host.stopRequested())
        return;
    if (written_.contains(key)) {
        result.status = ItemResult::Status::Failed;
        result.reason = QStringLiteral("an earlier listed file of the same name was "
                                       "converted to it in this run, and is kept");
        return;
    }
    // An output left by an earlier run stays until the converter renames a finished picture
    // over it, so a conversion that fails takes nothing away. The step only notes it.
    FileStamp before;
    trap.run(178, [&] {
        seams_.pump.pump();
        before = stampOf(output);
    });
    QStringList arguments;
    trap.run(180, [&] {
        // The text is what the converter is told; the child gets the same words as a list,
        // so that no name can be read as more than one word.
        lastCommandLine_ =
            converterCommandLine(converterCommand_, scalePercent_, outputQuality_, output, input);
        arguments = converterArguments(scalePercent_, outputQuality_, output, input);
    });
    if (host.stopRequested())
        return;
    // Started without waiting while fewer than the allowed number run; the next file begins
    // once one of them has ended.
    trap.run(182, [&] {
        const int child = seams_.runner.start(seams_.deployment.converterPath(), arguments);
        running_.insert(child, {i, key, before});
        const int atOnce = std::max(1, seams_.conversionsAtOnce);
        waitUntil([&] { return seams_.runner.runningCount() < atOnce; });
    });
}

void BatchRun::waitUntil(const std::function<bool()> &done)
{
    ProgressDisplay &progress = seams_.progress;
    seams_.runner.waitUntil(done, &progress, progress.progressText(), progress.progressValue(),
                            seams_.host.listedCount());
}

void BatchRun::collectEnded()
{
    for (const ChildRunner::Ended &ended : seams_.runner.takeEnded()) {
        const Running run = running_.take(ended.child);
        if (run.item == 0 || seams_.host.stopRequested())
            continue; // a run the close ended: its file was not reached
        ItemResult &result = results_[run.item - 1];
        const FileStamp after = stampOf(result.output);
        QString reason =
            conversionFailureReason(ended.outcome, after.exists && after != run.before);
        // The runner's own words ("No program defined") would hide the cause already reported.
        if (!reason.isEmpty() && !deploymentFailure_.isEmpty())
            reason =
                QStringLiteral("the converter could not be put in place: ") + deploymentFailure_;
        if (reason.isEmpty()) {
            result.status = ItemResult::Status::Converted;
            written_.insert(run.outputKey);
        } else {
            result.status = ItemResult::Status::Failed;
            result.reason = reason;
        }
    }
}

int BatchRun::conversionsAtOnce(int cores, std::optional<qint64> availableMemory)
{
    int atOnce = cores > 1 ? cores + 1 : 1;
    if (availableMemory) {
        const double budget = double(convert::limits::kMemoryBudget);
        const auto fit = static_cast<qint64>(kMemoryShare * double(*availableMemory) / budget);
        atOnce = int(std::clamp<qint64>(fit, 1, atOnce));
    }
    return atOnce;
}

QList<FailedItem> BatchRun::failures() const
{
    QList<FailedItem> failed;
    for (const ItemResult &result : results_) {
        if (result.status == ItemResult::Status::TooLarge ||
            result.status == ItemResult::Status::Failed)
            failed.append({FileNameOf(result.input), result.reason});
    }
    return failed;
}
