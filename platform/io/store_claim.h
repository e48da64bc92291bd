// The store's claim on XRAM, made when a mount or format starts (store_owners.h tells the rule).
#ifndef PLATFORM_IO_STORE_CLAIM_H
#define PLATFORM_IO_STORE_CLAIM_H

namespace Platform {
namespace IO {

// Binds QuorApi, as a transfer does, makes this process an owner of the XRAM it reaches, and
// waits as for a busy device while another process is its application or another process's
// service holds it, unless `mounted` (the store is mounted now) and this process has held its
// mark since before. 0 when the store is this process's to mount; 1, with no device call made,
// when QuorApi or an entry point is missing, the owner mark cannot be made, or another
// application or the service kept the XRAM all along. Call with exclusive_sram_access held.
int claim_store(bool mounted) noexcept;

}  // namespace IO
}  // namespace Platform

#endif
