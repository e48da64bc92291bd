// export and import: the store's files to and from a folder of host files with a manifest
// (tools/service/file_folder.h).
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "files/sramfiles.h"
#include "tools/service/file_folder.h"
#include "tools/sramctl/command_support.h"
#include "tools/sramctl/commands.h"
#include "tools/sramctl/host_files.h"

namespace sramctl {
namespace {

// The folder that an export writes: made when it is missing; one that holds anything already is
// written into only with --force, and never where the image itself lies.
void prepare_folder(const Invocation& invocation, const QString& path)
{
    // All refusals that concern the image come before the folder is made, so they leave nothing
    // behind on the host.
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        throw failed(path + " exists and is not a folder");
    const QDir dir(path);
    // Compares each path the export would write with the image, since writing there would
    // overwrite the store. --force does not lift this check. Only these names and the manifest's
    // are compared, not everything in the folder.
    for (int i = 0; i < sramfiles::fileCount; ++i) {
        if (invocation.target->is_image_file(dir.filePath(sramservice::host_file_name(i))))
            throw failed("refusing to export into " + path + ": the image is one of its files");
    }
    if (invocation.target->is_image_file(dir.filePath(sramservice::manifest_name)))
        throw failed("refusing to export into " + path + ": the image is one of its files");
    if (!info.exists()) {
        // mkdir makes the last level only. For out/a with no out, it fails and the message adds
        // that the parent does not exist; with out in place, the parent is not blamed.
        if (!QDir().mkdir(path))
            throw failed("cannot make the folder " + path +
                         (QFileInfo(info.absolutePath()).isDir()
                              ? QString()
                              : ": " + info.absolutePath() + " does not exist"));
        // A folder just made is empty, so the check for earlier contents is not needed.
        return;
    }
    // Hidden and System make dot files and special entries count as contents too, while
    // NoDotAndDotDot keeps "." and ".." from making every folder look full.
    if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) &&
        !invocation.force)
        throw failed(path + " holds files already; give --force to write the export into it");
}

}  // namespace

// The store is read before the host is touched, so a target that cannot be opened or read leaves
// no new folder behind. prepare_folder and the message still use the target after its release, so
// is_image_file and name must go on working then.
void command_export(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const QString path = invocation.arguments[0];
    outcome.data["folder"] = path;
    open_target(invocation);
    // Every file from one read of the whole region: the 16 files of one commit, even beside an
    // owner that commits meanwhile.
    const StoreSnapshot snapshot = read_mounted_snapshot(invocation);
    sramservice::Folder folder;
    // Import compares this id with that of the store it is to write to, and refuses a mismatch
    // unless --any-id is given.
    folder.store_id = invocation.store_id;
    QJsonArray files;
    qint64 bytes = 0;
    for (int i = 0; i < sramfiles::fileCount; ++i) {
        // Empty files are included as well, so the folder always receives fileCount entries. Size
        // and SHA-256 are taken from the snapshot, not read back from the host.
        const sramservice::FileContents file{i, snapshot.file(static_cast<std::uint32_t>(i))};
        bytes += file.contents.size();
        files.append(QJsonObject{{"index", i},
                                 {"size", file.contents.size()},
                                 {"sha256", sramservice::sha256_of(file.contents)}});
        folder.files.push_back(file);
    }
    invocation.target->release();
    prepare_folder(invocation, path);
    QString error;
    if (!sramservice::write_folder(path, folder, &error))
        throw failed(error);
    // Reported only once write_folder has succeeded, so a failed export does not list files as
    // exported.
    outcome.data["files"] = files;
    outcome.data["bytes"] = bytes;
    outcome.message = "exported the 16 files of " + invocation.target->name() + " (" +
                      QString::number(bytes) + " bytes) into " + path + ", with " +
                      sramservice::manifest_name;
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

// Every refusal over the folder's contents comes before open_target, so a refused import never
// reaches the store. The order is: read the folder, check the store id, check edited files, then
// stop early if there is nothing to import.
void command_import(const Invocation& invocation, Outcome& outcome)
{
    set_target_fields(invocation, outcome);
    const QString path = invocation.arguments[0];
    outcome.data["folder"] = path;
    sramservice::Folder folder;
    QString error;
    // Files that differ from the manifest do not make this call fail; they come back in
    // folder.differing and are judged below.
    if (!sramservice::read_folder(path, &folder, &error))
        throw failed(error);
    outcome.data["held_store_id"] = json_number(folder.store_id);
    QJsonArray indices;
    for (const sramservice::FileContents& file : folder.files)
        indices.append(file.index);
    outcome.data["files"] = indices;
    QJsonArray differing;
    // Keeps the indices in the order of folder.differing, so that edited.front() and
    // folder.differing.front() are the same file. The refusal below relies on this.
    std::vector<int> edited;
    edited.reserve(folder.differing.size());
    for (const sramservice::Difference& difference : folder.differing) {
        differing.append(difference.index);
        edited.push_back(difference.index);
    }
    outcome.data["differing"] = differing;
    // --any-id lifts only this check; edited files still need --rehash.
    if (folder.store_id != invocation.store_id && !invocation.any_id)
        throw failed(path + " holds files exported from a store with store id " +
                     QString::number(folder.store_id) + ", not " +
                     QString::number(invocation.store_id) +
                     ": give --any-id to import them into this store all the same");
    // A file edited since the export goes in only when the command line says so, and then with
    // every such file named before anything is written.
    if (!edited.empty() && !invocation.rehash) {
        // The first file is named by its own reason and the rest by index. With files 2, 5 and 7
        // edited, the reason covers 2 and the addition names 5 and 7 with "differ"; with only 2
        // and 5, one is left, so it says "differs".
        QString refusal = folder.differing.front().reason;
        if (edited.size() > 1)
            refusal += "; " + files_named({edited.begin() + 1, edited.end()}) +
                       (edited.size() == 2 ? " differs" : " differ") + " from the manifest too";
        throw failed(refusal + "; to import the edited " +
                     (edited.size() == 1 ? "file as it is" : "files as they are") +
                     ", run: " + typed_command_with("--rehash"));
    }
    // The text goes straight to standard output instead of outcome.lines, so that it is out before
    // the store is opened. With --json it is left out, and the indices are in "differing" in
    // outcome.data.
    if (invocation.rehash) {
        // Said before anything is written, so that the list stands whatever the import meets.
        QString said;
        if (edited.empty())
            said += "no file differs from the manifest: every one is as it was exported\n";
        for (const sramservice::Difference& difference : folder.differing)
            said += "file " + QString::number(difference.index) +
                    " differs from the manifest, and is taken as it is: " + difference.shown +
                    " holds " + QString::number(difference.size) + " bytes (the manifest says " +
                    QString::number(difference.listed_size) + "), SHA-256 " + difference.sha256 +
                    "\n";
        if (!invocation.json)
            write_standard_output(said.toUtf8());
    }
    // Comes after the store id check, so a folder from another store is refused even when it lists
    // no files. The target is not opened, and left_changes is not set.
    if (folder.files.empty()) {
        outcome.data["commits"] = 0;
        outcome.data["committed"] = false;
        outcome.message = path + " lists no files; nothing to import";
        outcome.lines << outcome.message;
        return;
    }

    open_target(invocation);
    mount(invocation);
    // All files go over in one call, not one by one, so that replace_files can decide how many
    // commits the whole set takes.
    replace_files(invocation, folder.files, "import", outcome);
    const int commits = outcome.data.value("commits").toInt();
    // Any count other than 1 is worded as two steps, so this text relies on replace_files
    // reporting 1 or 2 here.
    outcome.message = "imported " + QString::number(folder.files.size()) +
                      (folder.files.size() == 1 ? " file" : " files") + " from " + path + " into " +
                      invocation.target->name() +
                      (commits == 1 ? QString(" in one commit") : QString(" in two steps"));
    outcome.left_changes = true;
    outcome.lines << outcome.message;
}

}  // namespace sramctl
