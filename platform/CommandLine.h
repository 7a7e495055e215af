#pragma once
// --help and --version as command-line tools answer them: the usage on stdout and exit 0,
// the version on stdout and exit 0. Returns the exit code when one of them was asked for.
#include <cstdio>
#include <cstring>
#include <optional>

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
