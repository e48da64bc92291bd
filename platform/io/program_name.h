// The name of the program that another process of this machine runs, for messages that name
// the process: its first argument without the folder, which /proc shows to every user, else
// the kernel's 15 characters of it; empty where the system does not tell. Linux only.
#ifndef PLATFORM_IO_PROGRAM_NAME_H
#define PLATFORM_IO_PROGRAM_NAME_H

#include <cstdio>
#include <cstring>
#include <string>

namespace Platform {
namespace IO {

inline std::string program_name(long pid)
{
    char path[48];
    std::string name;
    std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
    if (std::FILE* file = std::fopen(path, "re")) {
        char text[256] = {};
        const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        name.assign(text, ::strnlen(text, got));
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
    }
    if (!name.empty())
        return name;
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    if (std::FILE* file = std::fopen(path, "re")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, file) != nullptr)
            name = text;
        std::fclose(file);
    }
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

}  // namespace IO
}  // namespace Platform

#endif
