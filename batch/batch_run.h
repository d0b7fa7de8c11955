#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "batch/batch_report.h"
#include "converter/converter_limits.h"
#include "platform/error_trap.h"

class ChildRunner;
class ConverterDeployment;
class EventPump;
class ProgressDisplay;

// What a file looked like at one moment, enough to tell a file written since from the one that
// was there: the converter renames a new file into place, so both change when it writes one.
struct FileStamp
{
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;

    bool operator==(const FileStamp &) const = default;
};

// Which scale option was selected; the first selected one decides.
enum class ScaleChoice { None, Zoom2, Zoom3, Zoom4, ZoomN, Half, Third, Quarter, ReduceN };
// Which quality option was selected.
enum class QualityChoice { None, SmartDetect, Fixed };

// Everything a run takes from the window, once, when "Start Changing" is pressed.
struct BatchChoices
{
    QStringList inputs; // the list's paths, in list order
    ScaleChoice scale = ScaleChoice::None;
    QString zoomText;   // N of "Zoom Nx"
    QString reduceText; // N of "1/N"
    QualityChoice quality = QualityChoice::None;
    int fixedQuality = 0; // the slider's value
    QString outputFolder; // as typed; a missing trailing separator is supplied
};

// What a run shows and asks of the program around it while it goes on.
class BatchHost
{
public:
    virtual ~BatchHost() = default;

    // A box with one OK button; the run waits until it is closed.
    virtual void notice(const QString &text) = 0;
    // The same with details the user can open (none when empty).
    virtual void detailedNotice(const QString &text, const QString &details) = 0;
    // The busy pointer on or off.
    virtual void setBusy(bool busy) = 0;
    // The list's item count now.
    virtual int listedCount() = 0;
    // False once the user has taken path off the list.
    virtual bool stillListed(const QString &path) = 0;
    // True once the program is closing: the run ends where it stands, asking nothing more.
    virtual bool stopRequested() = 0;
};

// What became of one listed file.
struct ItemResult
{
    enum class Status {
        NotReached, // the run stopped before it
        Converted,
        Removed,  // taken off the list before its turn
        Repeated, // listed again: converted (or tried) once already
        TooLarge,
        Failed, // reason says why
    };
    QString input;
    QString output;
    Status status = Status::NotReached;
    QString reason;
};

// One "Start Changing" run: every listed file converted by its own converter run, with
// progress, the size limit and the numbered steps whose failures are reported and passed.
// Up to conversionsAtOnce converters run at once; the steps before each start run in list
// order, each run's result is kept for its own file, and everything shown is what one
// converter at a time would show.
class BatchRun
{
public:
    struct Seams
    {
        BatchHost &host;
        StepReport report;
        QString location; // where failed steps are reported from
        ProgressDisplay &progress;
        ChildRunner &runner;
        ConverterDeployment &deployment;
        // Where the window breathes: once per file, before writing the converter out, before
        // taking note of an earlier output and before removing the converter.
        EventPump &pump;
        // Converters that may run at once (conversionsAtOnce() for the machine).
        int conversionsAtOnce = 1;
    };

    // The share of the memory available at a run's start that the converters running at once
    // may claim together, each at its full budget; the rest is left to the desktop.
    static constexpr double kMemoryShare = 0.5;
    // One more than the usable cores, so that a converter is ready to take a core while another
    // starts up or waits for the disk (measured: bench/batch.sh); one alone on one core, where
    // the window needs the core too. Fewer when kMemoryShare of availableMemory (when known)
    // cannot hold that many converter budgets; at least one.
    static int conversionsAtOnce(int cores, std::optional<qint64> availableMemory);

    // The converter's own limit, so that the two never disagree.
    static constexpr int kMaxSide = static_cast<int>(convert::limits::kMaxResultSide);

    BatchRun(BatchChoices choices, Seams seams);

    // Runs to the end (or to a stop), closing with the summary.
    void run();

    const QList<ItemResult> &results() const { return results_; }
    std::int16_t scalePercent() const { return scalePercent_; }
    // The command-line text of the last converter run, as a command interpreter would read it.
    const QString &lastCommandLine() const { return lastCommandLine_; }

private:
    void computeScale();
    void convertItem(int i);
    // The converters that have ended: each result kept for its own file.
    void collectEnded();
    // Polling passes until done(), as a converter's wait shows them (step 182).
    void waitUntil(const std::function<bool()> &done);
    QString outputPathFor(const QString &input) const;
    QList<FailedItem> failures() const;

    BatchChoices choices_;
    Seams seams_;
    ErrorTrap trap_;
    QByteArray converterImage_;
    QString converterCommand_;
    std::int16_t scalePercent_ = 0;
    std::int16_t outputQuality_ = 0;
    QList<ItemResult> results_;
    QSet<QString> inputs_;  // canonical paths of the listed files
    QSet<QString> handled_; // canonical inputs met so far
    QSet<QString> written_; // outputs this run wrote
    // A converter that runs, by the runner's child number.
    struct Running
    {
        int item = 0; // from 1
        QString outputKey;
        FileStamp before; // the output as it was before the start
    };
    QHash<int, Running> running_;
    QString lastCommandLine_;
    QString deploymentFailure_; // why the converter could not be put in place, if it could not
};
