// The DLLs and the tool that go onto a board carry the project's version in their version
// resource, where Windows shows it in the file's properties.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Fields keep their zeros and empty text when a query fails, so a file without a readable version
// resource shows up in the test as mismatched values.
struct FileVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text;  // the "FileVersion" string
};

FileVersion version_of(const wchar_t* file)
{
    FileVersion version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0)
        return version;
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(file, 0, size, info.data()))
        return version;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
        fixed != nullptr) {
        version.major = HIWORD(fixed->dwFileVersionMS);
        version.minor = LOWORD(fixed->dwFileVersionMS);
        version.patch = HIWORD(fixed->dwFileVersionLS);
    }
    char* text = nullptr;
    // The path names one language and code page block, so a string stored under another leaves the
    // text empty. The pointer found leads into info, hence the copy into a std::string before info
    // is destroyed.
    if (VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                       reinterpret_cast<void**>(&text), &length) &&
        text != nullptr)
        version.text = std::string(text);
    return version;
}

TEST(VersionResource, NamesTheProjectVersion)
{
    for (const wchar_t* file : {SRAMAPP_DLL, SRAMAPP_FILES_DLL, SRAMCTL_EXE}) {
        const FileVersion version = version_of(file);
        EXPECT_EQ(version.major, SRAMAPP_VERSION_MAJOR);
        EXPECT_EQ(version.minor, SRAMAPP_VERSION_MINOR);
        EXPECT_EQ(version.patch, SRAMAPP_VERSION_PATCH);
        EXPECT_EQ(version.text, SRAMAPP_VERSION);
    }
}

}  // namespace
