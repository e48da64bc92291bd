// sramctl on a stand-in board, as a real process: the stand-in QuorApi (board_quorapi.cpp, the
// four entry points over XRAM kept in the file that BOARD_XRAM names) is the only QuorApi on the
// loader's search path, as on a board. On Linux the search path is LD_LIBRARY_PATH; on Windows it
// is PATH, from which every folder that holds a QuorApi.dll (the simulator's, which the test
// program itself runs with) is left out.
#ifndef TESTS_SUPPORT_BOARD_H
#define TESTS_SUPPORT_BOARD_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "sramapp/directory.h"

// The environment settings ("NAME=value") for a program whose loader finds QuorApi only in
// `quorapi_folder`, or nowhere when it is empty; its board keeps XRAM in `xram_file`.
inline QStringList board_environment(const QString& quorapi_folder, const QString& xram_file)
{
    QStringList settings{"BOARD_XRAM=" + QDir::toNativeSeparators(xram_file)};
#if defined(_WIN32)
    QStringList path;
    if (!quorapi_folder.isEmpty())
        path << QDir::toNativeSeparators(QFileInfo(quorapi_folder).absoluteFilePath());
    const QString inherited = QProcessEnvironment::systemEnvironment().value("PATH");
    for (const QString& folder : inherited.split(';', Qt::SkipEmptyParts)) {
        if (!QFileInfo::exists(QDir(folder).filePath("QuorApi.dll")))
            path << folder;
    }
    settings << "PATH=" + path.join(';');
#else
    // A folder with no QuorApi in it stands for "nowhere"; a program that needs none found at
    // all runs through no_installed_quorapi.sh, so that the machine's own are not found either.
    settings << "LD_LIBRARY_PATH=" +
                    (quorapi_folder.isEmpty() ? QString("/nonexistent") : quorapi_folder);
#endif
    settings << "SRAMCTL_IMAGE=";
    return settings;
}

// A board's XRAM of 1 MiB in `xram_file`: `outside` (1 MiB of bytes) everywhere but in the
// store's region, 0x9400 to 0x86FFF, which is blank.
inline bool make_board_xram(const QString& xram_file, QByteArray outside)
{
    constexpr int region_begin = static_cast<int>(sramapp::header_offset);
    constexpr int region_end = static_cast<int>(sramapp::store_end);
    outside.replace(region_begin, region_end - region_begin,
                    QByteArray(region_end - region_begin, '\0'));
    QFile file(xram_file);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(outside) == outside.size();
}

#endif
