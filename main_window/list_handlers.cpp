/*
 * Connects the main window's file list to its buttons: adding picked files, adding a folder tree
 * by file extension, clearing the list, and recording or loading the sample files.
 * installListHandlers creates inputList_, which the folder walk, the clear button and
 * openStartPaths all go through, so it has to run first. Each button handler runs its steps inside
 * an ErrorTrap keyed by step numbers. Files left out are shown through reportNotAdded, which shows
 * nothing when the set is empty.
 */
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include "file_list/file_list.h"
#include "file_list/sample_files.h"
#include "files/path_routines.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/dialogs.h"
#include "platform/file_names.h"
#include "settings/settings_store.h"
#include "ui_form1.h"

namespace {

// JPEG first and chosen; then every format the converter reads.
const QString kFileFilter =
    QStringLiteral("JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
                   "All Pictures (*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.webp;*.tif;*.tiff;*.avif)|"
                   "*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.webp;*.tif;*.tiff;*.avif");

} // namespace

void Form1::installListHandlers()
{
    // The list reaches back to the window only through these: the error report, pump_, a check of
    // closing_ so that a walk or drop can stop, a reporter of files not added, a pointer reset,
    // and the drag icon in the program folder.
    InputList::Window window{
        applicationErrorReport(dialogs_),
        pump_,
        [this] { return closing_; },
        [this](const InputList::NotAdded &notAdded) { reportNotAdded(notAdded); },
        [this] {
            // A busy pointer set for a folder walk stays in place; any other pointer goes back to
            // the default.
            if (mousePointer_ != MousePointer::Busy)
                setMousePointer(MousePointer::Default);
        },
        QDir(environment_.programFolder).filePath(QStringLiteral("drag.ico")),
    };
    inputList_ = new InputList(ui->ListView1, std::move(window));
}

void Form1::openStartPaths(const QList<QUrl> &paths)
{
    if (paths.isEmpty())
        return;
    // From the event loop, so that a long folder walk shows the window breathing.
    QTimer::singleShot(0, this, [this, paths] { inputList_->ListView1_OLEDragDrop(paths); });
}

void Form1::PushButton1_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton1_Click"));
    Dialogs::FileChoice choice;
    trap.run(112, [&] {
        choice = dialogs_.chooseFiles(
            this, QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"),
            kFileFilter);
    });
    if (choice.tooMany) {
        dialogs_.message(applicationTitle_,
                         QStringLiteral("You've selected too many files to add.\r\rPlease try "
                                        "adding via the \"Add All\" button."),
                         Dialogs::Icon::None);
        return;
    }
    if (trap.test(114, [&] { return choice.paths.isEmpty(); }))
        return;
    // A name that is not valid UTF-8 comes back (if the dialog offers it at all) spelled with
    // U+FFFD, naming no file: it is left out, and every such file of the folder is named.
    InputList::NotAdded notAdded;
    // Files in the first pick's folder that match the filter but cannot be listed.
    notAdded.files =
        UnlistableFilesForFilter(QFileInfo(choice.paths.first()).absolutePath(), kFileFilter);
    if (!notAdded.files.isEmpty()) {
        // Only the U+FFFD spellings that name nothing on disk are dropped; a real file whose name
        // holds that character stays.
        choice.paths.removeIf([](const QString &path) {
            return path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path);
        });
        reportNotAdded(notAdded);
        if (choice.paths.isEmpty())
            return;
    }
    // A single pick is added as the dialog returned it; with several picks, each has its
    // separators fixed first.
    if (choice.paths.size() == 1) {
        trap.run(122, [&] { AddPathToList(ui->ListView1, choice.paths.first()); });
        return;
    }
    for (const QString &path : std::as_const(choice.paths))
        trap.run(140, [&] { AddPathToList(ui->ListView1, FixPathSeparators(path)); });
}

void Form1::reportNotAdded(const InputList::NotAdded &notAdded)
{
    if (notAdded.isEmpty())
        return;
    dialogs_.message(applicationTitle_, NotAddedText(notAdded.files, notAdded.folders),
                     Dialogs::Icon::Warning);
}

void Form1::PushButton3_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton3_Click"));
    QString answer;
    trap.run(100, [&] {
        answer = dialogs_.askText(
            applicationTitle_,
            QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                           "files, doc for all doc files, etc.)"),
            settings_.read(setting::Extension));
        if (!answer.isEmpty())
            settings_.write(setting::Extension, answer);
    });
    // An empty answer stops here, and the stored extension was not overwritten with it.
    if (trap.test(102, [&] { return answer.isEmpty(); }))
        return;
    QString chosen;
    trap.run(104, [&] {
        const QString lastFolder = settings_.read(setting::LastFolder);
        chosen = dialogs_.chooseFolder(this, QStringLiteral("Please select folder:"), lastFolder);
    });
    if (trap.test(106, [&] { return chosen.isEmpty(); }))
        return;
    trap.run(334, [&] { settings_.write(setting::LastFolder, chosen); });
    InputList::NotAdded notAdded;
    {
        // Removals wait while the walk goes on; a run under way keeps its own hold after it.
        const InputList::RemovalHold hold(*inputList_);
        trap.run(112, [&] { setMousePointer(MousePointer::Busy); });
        trap.run(116, [&] {
            // The answer becomes a name pattern: "txt" gives "*.txt", and "*" gives "*.*".
            inputList_->addFolderTree(chosen, QStringLiteral("*.") + answer, notAdded);
        });
        trap.run(136, [&] { setMousePointer(MousePointer::Default); });
    }
    // The hold is already released here, and after a close nothing is reported.
    if (!closing_)
        reportNotAdded(notAdded);
}

void Form1::PushButton4_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton4_Click"));
    trap.run(100, [&] { inputList_->clear(); });
}

void Form1::RecordSampleFiles()
{
    // Form_Load calls this when the Snapshot setting is empty, so the record is written on a first
    // start.
    settings_.write(setting::Snapshot,
                    ScrambleText(sampleRecord(environment_.programFolder), kSampleKey, &pump_));
}

void Form1::LoadSampleFiles()
{
    // A missing record names no file.
    const QString plain = UnscrambleText(settings_.read(setting::Snapshot), kSampleKey, &pump_);
    // A part that does not exist or is already listed is skipped, so loading the samples twice
    // adds nothing new.
    for (const QString &part : plain.split(QLatin1Char('|'))) {
        if (PathExists(part) && !ListContainsPath(ui->ListView1, part))
            AddPathToList(ui->ListView1, part);
    }
    // The question is asked even when no openFolder is set; only the opening of the folder is
    // skipped then.
    if (dialogs_.askYesNo(applicationTitle_,
                          QStringLiteral("Would you like this software to open the folder where "
                                         "these sample files are stored (so that you can view "
                                         "them before working with them)?")) &&
        environment_.openFolder) {
        environment_.openFolder(sampleFolder(environment_.programFolder) + QDir::separator());
    }
}

void Form1::PushButton5_Click()
{
    ErrorTrap trap(applicationErrorReport(dialogs_), locationOf("PushButton5_Click"));
    trap.run(100, [&] { LoadSampleFiles(); });
}
