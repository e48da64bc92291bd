// The check report: whether the store on the target mounts with the store id, and if not,
// exactly why; one report, rendered as text lines or as JSON fields.
#ifndef TOOLS_SRAMCTL_CHECK_REPORT_H
#define TOOLS_SRAMCTL_CHECK_REPORT_H

#include <QString>
#include <QStringList>

#include <cstdint>

#include "sramapp/stored_store.h"
#include "tools/sramctl/outcome.h"

namespace sramctl {

// Fills `outcome` with the report on `stored` for a mount with `store_id`: its lines, its data,
// its message, and the exit status (0 only when the store mounts).
void report_check(const QString& name, const sramapp::StoredStore& stored, std::uint32_t store_id,
                  Outcome& outcome);

// Why the store on `name` does not mount with `store_id`, in one line: the rule's reason, the
// store id the image holds when that is the reason, and the result code.
QString mount_refusal(const QString& name, std::uint32_t store_id,
                      const sramapp::StoredStore& stored);

}  // namespace sramctl

#endif
