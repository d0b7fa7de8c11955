#pragma once

#include <string>

// The one way the converter fails: a line that names the file and the cause, in words a user
// can read.
namespace convert {

struct Failure
{
    std::string line;
};

// The last part of a path, as a report names the file.
std::string fileNameOf(const std::string &path);
// The folder part of a path ("." when there is none).
std::string folderOf(const std::string &path);

[[noreturn]] void failRead(const std::string &input, const std::string &cause);
[[noreturn]] void failWrite(const std::string &output, const std::string &cause);
[[noreturn]] void failResize(const std::string &input, const std::string &cause);

// The cause of a failed system call, in the report's words.
std::string describeErrno(int error);

// The failure of libvips, whose text is "VipsJpeg: cause" lines, said once as a cause.
std::string vipsFailure(const char *what, const std::string &input, const std::string &output);

// Control characters and bytes that are not UTF-8 shown escaped, so that the report stays one
// line of text.
std::string escapeControls(const std::string &line);

// The levels of the codecs' log messages, most severe first.
enum class LogLevel { Error, Critical, Warning, Message, Info, Debug };

// Keeps the codecs' last warning (or worse), which explains some failures better than the
// error itself. Codecs may warn from worker threads.
void noteLogMessage(LogLevel level, const char *message);
std::string lastWarning();

} // namespace convert
