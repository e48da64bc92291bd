// Programs of the build run as another user than the suite's (which is root here), through
// setpriv. That user need not reach the build tree: a clone inside a folder of mode 0700, such
// as root's home, keeps every other user out of it. So what the program needs is copied into a
// fresh folder under /tmp, which every user reaches whatever TMPDIR names, laid out as in the
// build tree, and the program runs from there:
//   - the program, or a library that a program loads by its path or through the loader's search
//     path (a QuorApi), as the test names it;
//   - with each, the build's libraries that it links, as the loader finds them (ldd): those in
//     the build tree, which the build's run paths name.
// The loader finds the copied libraries through LD_LIBRARY_PATH, which it searches before the
// run paths; sramctl finds the simulator beside itself as built, since the layout is the build
// tree's.
#ifndef TESTS_SUPPORT_OTHER_USERS_H
#define TESTS_SUPPORT_OTHER_USERS_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/process.h"

// The words that start a program as the user and group `id`, without supplementary groups.
inline QStringList as_user(int id)
{
    const QString number = QString::number(id);
    return {"/usr/bin/setpriv", "--reuid=" + number, "--regid=" + number, "--clear-groups"};
}

constexpr int nobody = 65534;

class CopiesForOtherUsers {
public:
    explicit CopiesForOtherUsers(const QString& build_dir)
        : build_(QDir::cleanPath(build_dir))
        , root_("/tmp/sramapp-other-users-XXXXXX")
    {
        if (!root_.isValid() || !QFile::setPermissions(root_.path(), everyone))
            error_ = "cannot make a folder under /tmp that every user reaches";
    }

    // The copy of `file`, a program or library of the build tree, with the build's libraries
    // that it links, made at the first call. Empty, with the reason in error(), when it cannot
    // be made or user nobody cannot read and run it where it lies (a /tmp mounted noexec).
    QString copy(const QString& file)
    {
        if (!error_.isEmpty())
            return QString();
        const QString copied = place(file);
        if (copied.isEmpty() || QFileInfo::exists(copied))
            return copied;
        if (!copy_alone(file, copied))
            return QString();
        const ProcessRun linked = run_process("ldd", {file});
        if (linked.status != 0)
            return fail("ldd " + file + ": " + QString::fromLocal8Bit(linked.err));
        const QRegularExpression line("=> (.+) \\(0x[0-9a-f]+\\)$",
                                      QRegularExpression::MultilineOption);
        for (auto found = line.globalMatch(QString::fromLocal8Bit(linked.out)); found.hasNext();) {
            const QString library = QDir::cleanPath(found.next().captured(1));
            const QString library_copy = place(library, false);
            if (library_copy.isEmpty() || QFileInfo::exists(library_copy))
                continue;
            if (!copy_alone(library, library_copy))
                return QString();
            const QString folder = QFileInfo(library_copy).path();
            if (!library_folders_.contains(folder))
                library_folders_ << folder;
        }
        if (linked.out.contains("not found"))
            return fail("the loader does not find every library of " + file + ":\n" +
                        QString::fromLocal8Bit(linked.out));
        const QStringList check =
            as_user(nobody) + QStringList{"test", "-r", copied, "-a", "-x", copied};
        if (run_process(check.front(), check.mid(1)).status != 0)
            return fail("user nobody cannot read and run " + copied);
        return copied;
    }

    QString error() const { return error_; }

    // The setting "LD_LIBRARY_PATH=..." for a copied program: `first` (folders of copies, such
    // as a copied QuorApi's), then the folders of the copied libraries.
    QString library_path(const QStringList& first = {}) const
    {
        return "LD_LIBRARY_PATH=" + (first + library_folders_).join(':');
    }

private:
    static constexpr QFileDevice::Permissions everyone =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
        QFileDevice::ExeOther;

    // Where the copy of `file` lies: at its place in the build tree. Empty for a file outside
    // the build tree, which is an error when the test named it.
    QString place(const QString& file, bool named = true)
    {
        const QString relative = QDir(build_).relativeFilePath(QDir::cleanPath(file));
        if (relative.startsWith("../") || QDir::isAbsolutePath(relative)) {
            if (named)
                fail(file + " is not in the build tree " + build_);
            return QString();
        }
        return QDir(root_.path()).filePath(relative);
    }

    // Copies one file, the folders on its way made as the top one is: for every user to reach.
    bool copy_alone(const QString& file, const QString& copied)
    {
        const QString folder = QFileInfo(copied).path();
        if (!QDir().mkpath(folder)) {
            fail("cannot make " + folder);
            return false;
        }
        for (QString up = folder; up.startsWith(root_.path() + '/'); up = QFileInfo(up).path())
            QFile::setPermissions(up, everyone);
        if (!QFile::copy(file, copied) || !QFile::setPermissions(copied, everyone)) {
            fail("cannot copy " + file + " to " + copied);
            return false;
        }
        return true;
    }

    QString fail(const QString& why)
    {
        if (error_.isEmpty())
            error_ = why;
        return QString();
    }

    QString build_;
    QTemporaryDir root_;
    QStringList library_folders_;
    QString error_;
};

#endif
