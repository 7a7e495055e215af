#pragma once
// --help and --version as command-line tools answer them: the usage on stdout and exit 0,
// the version on stdout and exit 0. Returns the exit code when one of them was asked for.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

// Started with standard input, output or error closed (>&- 2>&-), the first files opened
// would take their numbers: log lines written to standard error would land in a pipe or a
// lock file of the program's own. /dev/null takes their place first.
inline void OpenStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null > 2)
            ::close(null); // cannot be: the lowest free number is taken
    }
}

inline std::optional<int> InfoOption(int argc, char** argv, const char* program, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, APP_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}
