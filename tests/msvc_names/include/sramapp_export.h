// The export macro as CMake's generate_export_header writes it for Microsoft's compiler while
// the DLL itself is built.
#pragma once
#define SRAMAPP_EXPORT __declspec(dllexport)
