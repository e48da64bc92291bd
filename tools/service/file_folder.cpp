/*
 * Copies store files to and from a host folder that holds one binary file per store file and a
 * JSON manifest with their sizes and SHA-256 hashes. write_folder makes such a folder. read_folder
 * takes one in, refusing a malformed manifest outright but returning files that merely differ from
 * it in a separate list for the caller to judge. For the way back into the store, plan_replacement
 * works out the sectors needed and available, and empty_files and write_files then change the
 * store through sramfiles, stopping at the first error.
 */
#include "tools/service/file_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

#include "sramapp/directory.h"
#include "tools/service/host_io.h"

namespace sramservice {
namespace {

// read_folder accepts only exactly this name and version, so changing either one makes it refuse
// the folders exported before.
constexpr char manifest_format[] = "sramapp files";
constexpr int manifest_version = 1;
using sramapp::store_capacity;

// The sectors of a store file's size, at most store_capacity.
int sectors_of(qint64 size)
{
    // The cast is sound only within that bound; a size of 2^32 or more would lose its upper bits
    // and count too few sectors.
    return static_cast<int>(sramapp::sector_count(static_cast<std::uint32_t>(size)));
}

// The most bytes a manifest may hold; an export writes a few kilobytes.
constexpr qint64 manifest_limit = 1 << 20;

// A whole number from 0 to `max`, checked before any conversion.
bool is_whole_number(const QJsonValue& value, double max)
{
    // A number written as a JSON string, such as "5", is refused.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // 2.5 fails the comparison with its floor. The range is part of the test because converting a
    // double that the integer type cannot hold is undefined behaviour.
    return number >= 0 && number <= max && number == std::floor(number);
}

// A whole number that a store id can hold: 0 to 2^32 - 1.
bool is_store_id(const QJsonValue& value)
{
    // A double holds every whole number up to this limit exactly, while QJsonValue::toInt would
    // not cover ids above 2^31 - 1.
    return is_whole_number(value, 4294967295.0);
}

// A SHA-256 as an export writes it: 64 lower-case hex digits.
bool is_sha256(const QJsonValue& value)
{
    // Upper-case digits are refused because sha256_of gives lower-case ones and the hashes are
    // compared as plain strings. The expression is built once, on the first call.
    static const QRegularExpression form("^[0-9a-f]{64}$");
    return value.isString() && form.match(value.toString()).hasMatch();
}

// One entry of the manifest, checked against the file it names.
bool read_entry(const QDir& folder, const QJsonValue& value, std::vector<bool>& seen,
                FileContents* file, std::vector<Difference>* differing, QString* error)
{
    // A value that is no object turns into an empty one here, and the index check then refuses it.
    const QJsonObject entry = value.toObject();
    const QJsonValue index = entry["index"];
    const int i = index.toInt(-1);
    // toInt gives -1 for a fraction or a number too large for int, so 2.5 fails the comparison
    // with i. isDouble catches a missing index.
    if (!index.isDouble() || index.toDouble() != i || i < 0 || i >= sramfiles::fileCount) {
        *error = "an entry of the manifest names no file index 0 to 15";
        return false;
    }
    const QString what = "file " + QString::number(i);
    if (seen[static_cast<std::size_t>(i)]) {
        *error = "the manifest lists " + what + " twice";
        return false;
    }
    seen[static_cast<std::size_t>(i)] = true;
    // Only the name that an export gives: nothing outside the folder is ever read.
    if (entry["file"].toString() != host_file_name(i)) {
        *error = "the manifest names " + what + " '" + entry["file"].toString() + "', not '" +
                 host_file_name(i) + "'";
        return false;
    }
    // Built from the index, not from the manifest's text, so the path follows from the checked
    // number alone.
    const QString path = folder.filePath(host_file_name(i));
    const QString shown = QDir::toNativeSeparators(path);
    if (!is_whole_number(entry["size"], static_cast<double>(store_capacity))) {
        *error = "the manifest gives " + what + " a size that is no whole number of bytes from 0 " +
                 "to " + QString::number(store_capacity) + ", the most that a store file holds";
        return false;
    }
    const auto size = static_cast<qint64>(entry["size"].toDouble());
    if (!is_sha256(entry["sha256"])) {
        *error = "the manifest gives " + what + " a SHA-256 that is not 64 lower-case hex digits";
        return false;
    }
    // A file that the manifest lists and that is not there is refused, never taken as empty.
    if (host_kind(path) == HostKind::missing) {
        *error = shown + " is missing, and the manifest lists it: to empty " + what + ", put an " +
                 "empty " + host_file_name(i) + " there; to keep the store's " + what +
                 " as it is, take its entry out of the manifest";
        return false;
    }
    // An export holds regular files only; anything else is refused unread.
    if (!read_host_file(path, store_capacity, true, "that a store file holds", &file->contents,
                        error))
        return false;
    file->index = i;
    // Holds the size and hash found next to those listed, so a caller can show both.
    Difference found{i,
                     shown,
                     file->contents.size(),
                     sha256_of(file->contents),
                     size,
                     entry["sha256"].toString(),
                     QString()};
    // At most one reason is given. The hashes are compared only when the sizes agree, as a
    // different size already implies different contents.
    if (found.size != found.listed_size)
        found.reason = shown + " holds " + QString::number(found.size) +
                       " bytes, and the manifest says " + QString::number(found.listed_size);
    else if (found.sha256 != found.listed_sha256)
        found.reason = shown + " does not have the SHA-256 that the manifest gives: it has "
                               "changed since the export, or is damaged";
    if (!found.reason.isEmpty())
        differing->push_back(found);
    // A difference is no error here: the entry counts as read, with the contents as they are in
    // the folder, and the caller decides what to do with it.
    return true;
}

}  // namespace

QString host_file_name(int index)
{
    // Pads the index to two digits, so 7 gives file07.bin. Export and import both rely on this
    // name, and read_entry refuses a manifest that uses another.
    return QString("file%1.bin").arg(index, 2, 10, QChar('0'));
}

QString sha256_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool read_folder(const QString& path, Folder* folder, QString* error)
{
    // Everything is gathered in a local Folder and copied to *folder at the very end, so after a
    // failure the caller's folder is unchanged and only *error is set.
    const QDir dir(path);
    const QString manifest_path = dir.filePath(manifest_name);
    const QString shown = QDir::toNativeSeparators(manifest_path);
    if (!QFileInfo(path).isDir()) {
        *error = QDir::toNativeSeparators(path) + " is not a folder";
        return false;
    }
    QByteArray manifest;
    if (!read_host_file(manifest_path, manifest_limit, true, "that a manifest may hold", &manifest,
                        error))
        return false;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &parse);
    // After a syntax error the document is null and this object empty. The parser's message is
    // added only in that case; valid JSON with wrong fields gets the plain sentence.
    const QJsonObject object = document.object();
    if (parse.error != QJsonParseError::NoError || object["format"] != manifest_format ||
        object["version"] != manifest_version || !object["files"].isArray() ||
        !is_store_id(object["store_id"])) {
        *error = shown + " is not a manifest of exported store files" +
                 (parse.error != QJsonParseError::NoError ? ": " + parse.errorString() : QString());
        return false;
    }
    Folder read;
    // Goes through double because is_store_id has already checked the range, up to 2^32 - 1.
    read.store_id = static_cast<std::uint32_t>(object["store_id"].toDouble());
    // One flag per store file, shared by all read_entry calls, so that a second entry for the same
    // index is refused.
    std::vector<bool> seen(sramfiles::fileCount, false);
    const QJsonArray entries = object["files"].toArray();
    // The files keep the manifest's order. An empty list is accepted and gives a folder without
    // files.
    for (int k = 0; k < entries.size(); ++k) {
        FileContents file;
        if (!read_entry(dir, entries.at(k), seen, &file, &read.differing, error))
            return false;
        read.files.push_back(file);
    }
    *folder = read;
    return true;
}

bool write_folder(const QString& path, const Folder& folder, QString* error)
{
    const QDir dir(path);
    // Every name the export writes is a regular file or nothing, checked before the first write:
    // an export never writes into a FIFO or a device, nor replaces one.
    QStringList names{manifest_name};
    for (const FileContents& file : folder.files)
        names << host_file_name(file.index);
    for (const QString& name : names) {
        const HostKind kind = host_kind(dir.filePath(name));
        if (kind != HostKind::missing && kind != HostKind::regular) {
            *error = "refusing to export into " + QDir::toNativeSeparators(path) + ": " + name +
                     " there is " + describe_kind(dir.filePath(name)) +
                     ", and an export writes regular files only";
            return false;
        }
    }
    // The manifest is written last, once every file it lists has been written. If a write fails
    // part-way, the files already written stay and no new manifest is made.
    QJsonArray files;
    for (const FileContents& file : folder.files) {
        if (!write_host_file(dir.filePath(host_file_name(file.index)), file.contents, error))
            return false;
        // Size and hash come from the bytes in memory, not from reading the file back, so damage
        // on the way to the disk shows up at the next read_folder.
        files.append(QJsonObject{{"index", file.index},
                                 {"file", host_file_name(file.index)},
                                 {"size", file.contents.size()},
                                 {"sha256", sha256_of(file.contents)}});
    }
    const QJsonObject manifest{{"format", manifest_format},
                               {"version", manifest_version},
                               {"store_id", static_cast<qint64>(folder.store_id)},
                               {"files", files}};
    return write_host_file(dir.filePath(manifest_name), QJsonDocument(manifest).toJson(), error);
}

ReplacePlan plan_replacement(const std::vector<FileContents>& files, std::uint32_t slot_limit)
{
    // Each index may appear only once in the list, as read_folder ensures; a repeated one would
    // have its present sectors taken off twice.
    ReplacePlan plan;
    plan.free = sramfiles::freeSectors();
    // Once the files are emptied and committed, the others hold what they hold now.
    qint64 kept = sramfiles::usedSectors();
    for (const FileContents& file : files) {
        plan.needed += sectors_of(file.contents.size());
        kept -= sectors_of(sramfiles::fileSize(file.index));
    }
    // With a limit of 60 slots, 20 sectors in use and 5 of them in the files to be replaced, 15
    // are kept and 45 become free. The result stops at 0 if the kept files alone exceed the limit.
    plan.free_after_emptying = static_cast<int>(qMax<qint64>(0, qint64{slot_limit} - kept));
    return plan;
}

sramfiles::Error write_files(const std::vector<FileContents>& files,
                             const std::function<void(int)>& before_file)
{
    for (std::size_t k = 0; k < files.size(); ++k) {
        // The callback may be empty. It gets the position in the list, not the store index, and
        // runs before the write, so it is also called for a file that then fails.
        if (before_file)
            before_file(static_cast<int>(k));
        const sramfiles::Error error = sramfiles::writeFile(files[k].index, files[k].contents);
        // Files written before the error are not undone here, so the caller has to deal with a
        // partly written set.
        if (error.isError())
            return error;
    }
    return sramfiles::Error();
}

sramfiles::Error empty_files(const std::vector<FileContents>& files)
{
    // Only the indices are used; the contents in the list play no part. As in write_files, an
    // error leaves the earlier files removed.
    for (const FileContents& file : files) {
        const sramfiles::Error error = sramfiles::removeFile(file.index);
        if (error.isError())
            return error;
    }
    return sramfiles::Error();
}

}  // namespace sramservice
