/*
 * Turns reads, replacements and clearings of a whole file into calls on the mounted store. The
 * current size steers each of them: it sets the read buffer, tells whether a replacement must
 * truncate first, and lets an already empty file be left alone. Any result other than SRAMAPP_OK
 * becomes a Failure and stops the work at that call.
 */
#include "tools/sramctl/store_files.h"

#include <algorithm>

#include "sramapp/directory.h"
#include "sramapp/sramapp.h"
#include "tools/sramctl/outcome.h"

namespace sramctl {
namespace {

// `consequence` is appended as it stands, so it must bring its own separator; a read passes an
// empty one, since it changes nothing.
Failure store_failure(const QString& what, std::uint32_t result, const QString& consequence)
{
    return Failure{exit_failed, what + ": " + describe(result) + consequence,
                   static_cast<qint64>(result), QJsonValue::Null};
}

const char* const nothing_committed = "; nothing was committed, the store keeps its last commit";

}  // namespace

QByteArray read_store_file(std::uint32_t index)
{
    QByteArray bytes(static_cast<int>(SramApp_Size(index)), '\0');
    if (bytes.isEmpty())
        return bytes;
    // SramApp_fileRead gets index + 1 where the other store calls here get the index itself: file
    // 0 is read as 1.
    const std::uint32_t result = SramApp_fileRead(static_cast<std::int32_t>(index + 1),
                                                  reinterpret_cast<unsigned char*>(bytes.data()),
                                                  static_cast<std::uint32_t>(bytes.size()), 0);
    if (result != SRAMAPP_OK)
        throw store_failure("cannot read file " + QString::number(index), result, "");
    return bytes;
}

void replace_store_file(std::uint32_t index, const QByteArray& contents)
{
    using sramapp::sector_count;
    using sramapp::sector_size;
    const auto size = static_cast<std::uint32_t>(contents.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(contents.constData());
    // Sector counts are compared, not bytes: going from 3 sectors to 2 truncates first. With empty
    // contents the loop below makes no pass.
    if (sector_count(size) < sector_count(SramApp_Size(index))) {
        const std::uint32_t result = SramApp_Truncate(index, size);
        if (result != SRAMAPP_OK)
            throw store_failure("cannot shorten file " + QString::number(index), result,
                                nothing_committed);
    }
    // The last piece may be short: 10 bytes more than two sectors go out as two full lengths and
    // then 10.
    for (std::uint32_t offset = 0; offset < size; offset += sector_size) {
        const std::uint32_t length = std::min(sector_size, size - offset);
        const std::uint32_t result = SramApp_UpdateSect(index, bytes + offset, length, offset);
        if (result != SRAMAPP_OK)
            throw store_failure("cannot write file " + QString::number(index) + " at offset " +
                                    QString::number(offset),
                                result, nothing_committed);
    }
}

bool empty_store_file(std::uint32_t index)
{
    if (SramApp_Size(index) == 0)
        return false;
    const std::uint32_t result = SramApp_Truncate(index, 0);
    if (result != SRAMAPP_OK)
        throw store_failure("cannot empty file " + QString::number(index), result,
                            nothing_committed);
    return true;
}

}  // namespace sramctl
