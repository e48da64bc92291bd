// The store's files to and from a folder of host files, and replacing several files at once.
//
// A folder holds one host file per store file, "file00.bin" to "file15.bin", and a manifest,
// "manifest.json": {"format": "sramapp files", "version": 1, "store_id": N, "files": [{"index": I,
// "file": "fileII.bin", "size": S, "sha256": "..."}, ...]}, the SHA-256 in lower-case hex. An
// export writes all sixteen, the manifest last; an import takes the files that the manifest lists.
//
// Replacing files works on the store that the file-level library has mounted, through it alone.
// Copy-on-write keeps every sector that a write replaces until the commit, so new contents of n
// sectors need n free sectors whatever the files held before. When they fit, all the files change
// in one commit: a power cut at any byte leaves every one old or every one new. When they do not,
// they can change in two steps: every file to be replaced emptied and committed, then the new
// contents committed; a cut between the two steps, or in the second, leaves those files empty
// and every other file as it was.
#ifndef TOOLS_SERVICE_FILE_FOLDER_H
#define TOOLS_SERVICE_FILE_FOLDER_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "files/sramfiles.h"

namespace sramservice {

inline constexpr char manifest_name[] = "manifest.json";

// "file03.bin" for file 3.
QString host_file_name(int index);

// New contents for one store file.
struct FileContents {
    int index = 0;
    QByteArray contents;
};

// A file of the folder whose bytes are not the ones that the manifest gives: edited since the
// export, or damaged.
struct Difference {
    int index = 0;
    QString shown;    // the file's path, as messages show it
    qint64 size = 0;  // what the file holds
    QString sha256;
    qint64 listed_size = 0;  // what the manifest says
    QString listed_sha256;
    QString reason;  // "DIR/file01.bin holds 8 bytes, and the manifest says 0", ...
};

struct Folder {
    std::uint32_t store_id = 0;  // of the store it was exported from
    std::vector<FileContents> files;
    std::vector<Difference> differing;  // the files of `files` that the manifest does not match
};

// Reads the folder at `path` and checks it whole before anything uses it: the manifest, and each
// file it lists (its name, a regular file that is there, at most the store's 512000 bytes; a
// size and a SHA-256 of the right form in the manifest; no file listed twice). False, with the
// reason in *error, for anything that does not agree. A file whose size or SHA-256 differs from
// the manifest's is read all the same and named in folder->differing, in the manifest's order;
// only the caller knows whether it may be taken as it is.
bool read_folder(const QString& path, Folder* folder, QString* error);

// The SHA-256 of `bytes`, lower-case hex, as the manifest gives it.
QString sha256_of(const QByteArray& bytes);

// Writes `folder`'s files into the folder at `path`, which exists, each whole under a temporary
// name first, the manifest last. False, with the reason in *error.
bool write_folder(const QString& path, const Folder& folder, QString* error);

// What replacing `files` in the store takes, just after it was mounted with `slot_limit`.
struct ReplacePlan {
    int needed = 0;               // sectors that the new contents take
    int free = 0;                 // sectors that writes may take before the next commit
    int free_after_emptying = 0;  // the same, once the files are emptied and committed
    bool one_commit() const { return needed <= free; }
    bool in_steps() const { return needed <= free_after_emptying; }
};
ReplacePlan plan_replacement(const std::vector<FileContents>& files, std::uint32_t slot_limit);

// Writes every file's new contents, in order, committing nothing; `before_file` (when given) is
// told each file's position before it is written. Stops at the first error.
sramfiles::Error write_files(const std::vector<FileContents>& files,
                             const std::function<void(int)>& before_file = nullptr);
// Empties every file of `files`, committing nothing. No device access.
sramfiles::Error empty_files(const std::vector<FileContents>& files);

}  // namespace sramservice

#endif
