#pragma once

// Every key the program stores, each declared once with its type, its default when missing and,
// for numbers, the range the store brings a read value into. Values are strings in the store:
// flags "True"/"False", numbers in decimal, texts exactly as the control shows them. Keys are
// named after the control they restore, or the value they remember.

namespace setting {

struct Flag
{
    const char *name;
    bool defaultValue; // stored defaults would read "1" and "0"
};

struct WholeNumber
{
    const char *name;
    int defaultValue;
    int lowest; // a stored value outside the range (only a hand edit) is brought into it
    int highest;
};

struct Text
{
    const char *name;
    const char *defaultValue; // nullptr: worked out by the reader (the output folder)
};

// The scale options, "Zoom 2x" to "Reduce to 1/N the size"; a click writes all eight.
inline constexpr Flag Option1{"Option1", true};
inline constexpr Flag Option2{"Option2", false};
inline constexpr Flag Option3{"Option3", false};
inline constexpr Flag Option4{"Option4", false};
inline constexpr Flag Option5{"Option5", false};
inline constexpr Flag Option6{"Option6", false};
inline constexpr Flag Option7{"Option7", false};
inline constexpr Flag Option8{"Option8", false};
inline constexpr Flag kScaleOptions[] = {Option1, Option2, Option3, Option4,
                                         Option5, Option6, Option7, Option8};
// The quality options "Smart-Detect" and "Fixed Quality:"; a click writes both.
inline constexpr Flag Option21{"Option21", true};
inline constexpr Flag Option22{"Option22", false};

// The output folder; missing, it is the desktop folder with a trailing separator.
inline constexpr Text Text1{"Text1", nullptr};
// N of "Zoom N x" and of "Reduce to 1/N the size".
inline constexpr Text Text2{"Text2", "8"};
inline constexpr Text Text3{"Text3", "8"};
// The fixed output quality.
inline constexpr WholeNumber Slider1{"Slider1", 85, 1, 100};

// Where the output-folder chooser and "Add All JPG File(s) In Folder" start next time.
inline constexpr Text LastFolderDot{"LastFolderDot", ""};
inline constexpr Text LastFolder{"LastFolder", ""};
// The extension last entered for "Add All JPG File(s) In Folder".
inline constexpr Text Extension{"Extension", "jpg"};
// The scrambled record of the sample files; empty until the first start records it.
inline constexpr Text Snapshot{"Snapshot", ""};

} // namespace setting
