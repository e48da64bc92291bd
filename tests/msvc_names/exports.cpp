// Every declaration that sramapp.dll exports, defined with an empty body, so that a compiler for
// Microsoft's ABI (clang --target=i686-pc-windows-msvc) emits each name the DLL's export table
// holds when Microsoft's compiler builds it. Compiled to LLVM IR only; never linked or run.
#include "platform/io/sram.h"
#include "sramapp/sramapp.h"

std::uint32_t SramApp_Init(int, std::uint32_t, std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_UpdateSect(std::uint32_t, const unsigned char*, std::uint32_t, std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_Sync(void)
{
    return 0;
}
std::uint32_t SramApp_Truncate(std::uint32_t, std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_Read(std::uint32_t, unsigned char*, std::uint32_t, std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_fileRead(std::int32_t, unsigned char*, std::uint32_t, std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_Size(std::uint32_t)
{
    return 0;
}
std::uint32_t SramApp_Uninit(void)
{
    return 0;
}

namespace Platform {
namespace IO {
Sram::Sram() {}
Sram::Sram(const Sram&) {}
Sram::~Sram() {}
Sram& Sram::operator=(const Sram&)
{
    return *this;
}
int Sram::Init()
{
    return 0;
}
int Sram::Read(unsigned char*, int, int)
{
    return 0;
}
int Sram::Write(const unsigned char*, int, int)
{
    return 0;
}
int Sram::Uninit()
{
    return 0;
}
}  // namespace IO
}  // namespace Platform

Platform::IO::Sram sram;
QMutex exclusive_sram_access(QMutex::Recursive);
