#pragma once

#include <QString>
#include <QStringList>

class EventPump;

// The example pictures installed in "Samples" beside the program, recorded once in the
// "Snapshot" setting in a lightly scrambled form.

inline const QString kSampleKey = QStringLiteral("mirelwax");

// Adds the key's byte codes to the UTF-8 bytes of text, wrapping above 255 (256 becomes 1),
// one output character per byte (Latin-1). Lets the window breathe through pump, when given,
// once per byte. Throws StepFailure ("Overflow") for a text of more than 32767 bytes.
QString ScrambleText(const QString &text, const QString &key, EventPump *pump = nullptr);
// The reverse: takes key codes away, wrapping below 1.
QString UnscrambleText(const QString &text, const QString &key, EventPump *pump = nullptr);

// The sample folder: programFolder/Samples.
QString sampleFolder(const QString &programFolder);
// The full paths of the files the sample folder holds now, joined with "|".
QString sampleRecord(const QString &programFolder);
