#include <cstdio>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "convert_job.h"
#include "pending_output.h"
#include "report.h"
#include "request.h"

namespace {

// Warnings from the codecs would add lines to the one-line report the program promises;
// the last one is kept in case it explains a failure.
void keepLogMessage(const gchar *, GLogLevelFlags flags, const gchar *message, gpointer)
{
    using convert::LogLevel;
    const LogLevel level = (flags & G_LOG_LEVEL_ERROR)      ? LogLevel::Error
                           : (flags & G_LOG_LEVEL_CRITICAL) ? LogLevel::Critical
                           : (flags & G_LOG_LEVEL_WARNING)  ? LogLevel::Warning
                           : (flags & G_LOG_LEVEL_MESSAGE)  ? LogLevel::Message
                           : (flags & G_LOG_LEVEL_INFO)     ? LogLevel::Info
                                                            : LogLevel::Debug;
    convert::noteLogMessage(level, message);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    convert::Request request;
    if (!convert::parseArguments(args, request)) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(convert::kUsage.size()),
                     convert::kUsage.data());
        return 2;
    }
    convert::installInterruptCleanup();
    g_log_set_default_handler(keepLogMessage, nullptr);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), keepLogMessage,
                      nullptr);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "cannot start: the imaging library failed to load\n");
        return 1;
    }
    // One picture per process: caching operations would only hold memory.
    vips_cache_set_max(0);

    const std::string failure = convert::run(request);
    vips_shutdown();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
