#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tq::test
{

/** While alive, makes this process's file writes beyond a size fail as on a
    full disk: the write that crosses the limit is cut short, the next fails. */
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

} // namespace tq::test
