/*
 * Turns failures into one line that names the file by the last part of its path and gives a cause
 * in plain words, thrown as a Failure. failRead, failWrite and failResize add the verb.
 * describeErrno and vipsFailure turn errno values and libvips error text into causes. When the
 * libvips text is empty, vipsFailure falls back on the last codec warning, which noteLogMessage
 * keeps under a mutex because codecs may log from worker threads. escapeControls keeps a report on
 * one readable line.
 */
#include "report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace convert {
namespace {

std::mutex g_warningLock;
// The last warning of the codecs: some, such as a PNG checksum error, fail a load without
// leaving anything in the error buffer.
std::string g_lastWarning;

// Splits on '\n' and drops empty lines, so "a\n\nb" gives {"a", "b"} and text with no newline
// gives one line. When no newline remains, find returns npos, which min clamps to the size; start
// then passes the end and the loop stops.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

// The system's texts start with a capital, as sentences; in the report they follow a colon.
std::string systemText(std::string text)
{
    // Lowers only a capital followed by a small letter: "Permission denied" becomes "permission
    // denied", while an acronym such as "EOF" stays as it is.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8Length(const std::string &text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Standard UTF-8 ranges for the second byte: after 0xE0 it must be at least 0xA0, so a
        // three-byte form of a code point that fits in two bytes is refused.
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so bytes past the end are never read. This assumes `at` is
    // inside the text.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string fileNameOf(const std::string &path)
{
    // "photo.jpg/" names photo.jpg, as the system would read it.
    const auto last = path.find_last_not_of('/');
    // An empty path, or one made only of slashes, is returned unchanged.
    if (last == std::string::npos) {
        return path;
    }
    // For "a/b.jpg/", last is 6 and slash is 1, so the substring runs from 2 for 5 bytes: "b.jpg".
    const auto slash = path.find_last_of('/', last);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       slash == std::string::npos ? last + 1 : last - slash);
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "x" gives "." and "/x" gives "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

void failRead(const std::string &input, const std::string &cause)
{
    // Each fail function throws and never returns; the report names only the file, not its folder.
    throw Failure{"cannot read " + fileNameOf(input) + ": " + cause};
}

void failWrite(const std::string &output, const std::string &cause)
{
    throw Failure{"cannot write " + fileNameOf(output) + ": " + cause};
}

void failResize(const std::string &input, const std::string &cause)
{
    throw Failure{"cannot resize " + fileNameOf(input) + ": " + cause};
}

std::string describeErrno(int error)
{
    // Common errno values get the report's own wording; any other value falls back on strerror,
    // with its first letter lowered.
    switch (error) {
    case ENOENT:
        return "the folder does not exist";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
        return "the disk is full";
    case EROFS:
        return "the disk is read-only";
    case EISDIR:
        return "a folder of that name is in the way";
    case EFBIG:
        return "the file would be larger than this system allows";
    case EDQUOT:
        return "the disk quota is used up";
    case ENOMEM:
        return "not enough memory";
    case ENOTDIR:
        return "a part of its path is not a folder";
    default:
        return systemText(std::strerror(error));
    }
}

std::string vipsFailure(const char *what, const std::string &input, const std::string &output)
{
    const std::vector<std::string> lines = linesOf(what ? what : "");
    for (const std::string &line : lines) {
        // A write error, or a line starting with "target", makes this a write failure. A line
        // starting "system error: " is preferred as its cause, then one starting "unix error: ",
        // and otherwise the matching line itself is used.
        if (line.find("write error") != std::string::npos || line.rfind("target", 0) == 0) {
            for (const std::string system : {"system error: ", "unix error: "}) {
                for (const std::string &other : lines) {
                    if (other.rfind(system, 0) == 0) {
                        return "cannot write " + fileNameOf(output) + ": " +
                               systemText(other.substr(system.size()));
                    }
                }
            }
            return "cannot write " + fileNameOf(output) + ": " + line;
        }
        // The lines are checked in order, so whichever kind of line comes first decides the
        // report.
        if (line.find("out of memory") != std::string::npos) {
            return "cannot convert " + fileNameOf(input) + ": not enough memory";
        }
    }
    // "VipsJpeg: Premature end of file." becomes "Premature end of file": the "Vips…: " prefix and
    // any trailing spaces and dots are removed before the cause goes in parentheses.
    std::string cause = lines.empty() ? lastWarning() : lines.front();
    const auto colon = cause.find(": ");
    if (cause.rfind("Vips", 0) == 0 && colon != std::string::npos) {
        cause = cause.substr(colon + 2);
    }
    while (!cause.empty() && (cause.back() == ' ' || cause.back() == '.')) {
        cause.pop_back();
    }
    return "cannot read " + fileNameOf(input) + ": the picture is damaged or incomplete" +
           (cause.empty() ? std::string() : " (" + cause + ")");
}

// A name may hold any byte but "/" and NUL; control characters, and bytes that are not
// UTF-8, are shown escaped so that the report stays one line of readable text.
std::string escapeControls(const std::string &line)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        const auto byte = static_cast<unsigned char>(c);
        // A valid multi-byte sequence is copied whole. Otherwise only this byte is escaped, as in
        // 0xFF becoming "\xff", and the next byte is examined afresh.
        if (byte >= 0x80) {
            if (const std::size_t length = utf8Length(line, i); length > 0) {
                out.append(line, i, length);
                i += length;
                continue;
            }
        }
        // Printable ASCII is kept; DEL and the other control bytes are escaped.
        if (byte >= 0x20 && byte != 0x7F && byte < 0x80) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
        ++i;
    }
    return out;
}

void noteLogMessage(LogLevel level, const char *message)
{
    // Debug and information messages say nothing about a failure.
    if (level > LogLevel::Warning) {
        return;
    }
    const std::lock_guard lock(g_warningLock);
    // Each warning replaces the one before; a null message stores an empty string.
    g_lastWarning = message ? message : "";
}

std::string lastWarning()
{
    const std::lock_guard lock(g_warningLock);
    // Returns a copy made under the lock, so a warning logged meanwhile cannot tear it.
    return g_lastWarning;
}

} // namespace convert
