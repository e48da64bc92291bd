# The DLLs that the project's Windows programs and libraries need and that Windows itself does
# not provide: Qt Core and the cross compiler's run-time DLLs, installed beside them.
#
# sramapp_install_windows_runtime(DESTINATION <dir> COMPONENT <component> TARGETS <target>...)
#
# At install time, the imports of each target's file are followed (objdump's "DLL Name" lines),
# and the DLLs they lead to, recursively. A DLL is shipped when it is Qt Core's or when the
# compiler finds it (-print-file-name); the project's own DLLs are installed by their own rules.
# The rest are Windows' own (KERNEL32.dll, msvcrt.dll, ...): they are left to the system, and the
# install says which they are. QuorApi.dll is never shipped this way: on a board it is the
# board's own library, and on a PC the simulator's, which has a folder of its own.
function(sramapp_install_windows_runtime)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "DESTINATION;COMPONENT" "TARGETS")
  set(binaries "")
  foreach(target IN LISTS ARG_TARGETS)
    list(APPEND binaries "$<TARGET_FILE:${target}>")
  endforeach()
  install(CODE "
    set(SRAMAPP_RUNTIME_BINARIES [[${binaries}]])
    set(SRAMAPP_RUNTIME_KNOWN [[$<TARGET_FILE:Qt5::Core>]])
    set(SRAMAPP_RUNTIME_COMPILER [[${CMAKE_CXX_COMPILER}]])
    set(SRAMAPP_RUNTIME_OBJDUMP [[${CMAKE_OBJDUMP}]])
    set(SRAMAPP_RUNTIME_DESTINATION [[${ARG_DESTINATION}]])
    set(SRAMAPP_RUNTIME_STRIP [[${CMAKE_STRIP}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/install_windows_runtime.cmake]])"
    COMPONENT ${ARG_COMPONENT})
endfunction()
