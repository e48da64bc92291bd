// What the image file does alike on every system; each system's own calls are in
// image_file_posix.cpp and image_file_windows.cpp.
#include "sim/image_file.h"

namespace quorsim {

std::string ImageFile::error_text(const char* what, const std::string& path, unsigned long code)
{
    return std::string(what) + " " + path + ": " + system_words(code);
}

std::string ImageFile::folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of(path_separators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string ImageFile::no_space_error(const std::string& path)
{
    return error_text("cannot write", path, disk_full);
}

}  // namespace quorsim
