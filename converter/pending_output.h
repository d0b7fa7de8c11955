#pragma once

#include <string>

// The output as it is written: never seen under its name until complete, and removed when the
// conversion fails or the process is interrupted.
namespace convert {

class PendingOutput
{
public:
    // Creates the unfinished file in `output`'s folder; fails naming `output`.
    explicit PendingOutput(const std::string &output);
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    int fd() const { return m_fd; }

    // Puts the complete file in place of `output`, flushed to the disk first.
    void commit();

private:
    void nameUnnamedFile();
    void discard();

    std::string m_output;
    std::string m_temp; // empty while the file has no name
    int m_fd = -1;
};

// Handlers so that an interrupted run removes its unfinished file.
void installInterruptCleanup();

// The line printed when the mapped input is cut short by another program while it is read
// (SIGBUS); made ready before any byte is read.
void prepareInputChangedReport(const std::string &line);

} // namespace convert
