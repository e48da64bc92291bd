// Device access: the one road from the sector store to XRAM.
//
// Platform::IO::Sram has no data members: every instance shares one process-wide binding to the
// board library QuorApi. The first Read or Write loads QuorApi and looks up its four entry
// points; the binding is then kept for the life of the process. It holds a load of QuorApi of
// its own, so an application that loads and unloads QuorApi through a QLibrary of its own leaves
// it loaded. Every Read and Write opens XRAM access (retrying for a while when the device is
// busy), transfers, and closes it again.
//
// The object takes no lock. Every caller holds exclusive_sram_access around its calls; the store
// does so for the whole of each SramApp_ function, and other code that uses sram, or any other
// instance of the class, must do the same. That holds for construction too: the default
// constructor clears the shared entry points, so it runs with exclusive_sram_access held (sram's
// own construction at start-up, before any caller, is the one exception).
#ifndef PLATFORM_IO_SRAM_H
#define PLATFORM_IO_SRAM_H

#include <QMutex>

#include "sramapp_export.h"

namespace Platform {
namespace IO {

class SRAMAPP_EXPORT Sram {
public:
    // Sets the four entry points of the shared binding to null, so that the next transfer looks
    // them up again (without loading QuorApi again if it is loaded). Call with
    // exclusive_sram_access held.
    Sram();
    // Copies nothing and touches no process-wide state.
    Sram(const Sram& other);
    virtual ~Sram();
    // Copies nothing.
    Sram& operator=(const Sram& other);

    // Does nothing and returns 0.
    virtual int Init();
    // Reads length bytes of XRAM at address into data. 0 on success; 1 when QuorApi or one of
    // its entry points is missing; otherwise the nonzero result of the failing QuorApi call.
    virtual int Read(unsigned char* data, int length, int address);
    // Writes length bytes from data into XRAM at address; results as for Read.
    virtual int Write(const unsigned char* data, int length, int address);
    // Does nothing and returns 0.
    virtual int Uninit();
};

}  // namespace IO
}  // namespace Platform

// The instance that the store uses.
extern SRAMAPP_EXPORT Platform::IO::Sram sram;
// Recursive: serialises every use of the device, the store's own included.
extern SRAMAPP_EXPORT QMutex exclusive_sram_access;

#endif
