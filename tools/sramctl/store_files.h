// The sixteen files as whole byte strings, over the store's sector operations: the one place
// where put, get and rm meet the store's functions, until a file-level library takes it over.
// Every function expects a mounted store and throws Failure with the store's result.
#ifndef TOOLS_SRAMCTL_STORE_FILES_H
#define TOOLS_SRAMCTL_STORE_FILES_H

#include <QByteArray>

#include <cstdint>

namespace sramctl {

QByteArray read_store_file(std::uint32_t index);

// Replaces file `index` with `contents`: a truncation first when they need fewer sectors, then
// every sector in order. Commits nothing: every change waits for the caller's commit.
void replace_store_file(std::uint32_t index, const QByteArray& contents);

// Empties file `index`; commits nothing. False when it was empty already.
bool empty_store_file(std::uint32_t index);

}  // namespace sramctl

#endif
