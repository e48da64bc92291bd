# dll_imports(<objdump> <file> <result>): the DLLs that the Windows program or DLL `file`
# imports, as objdump's "DLL Name:" lines give them, in lower case (Windows compares DLL names
# without regard to case). Used at install time and by the archive test.
function(dll_imports objdump file result)
  execute_process(COMMAND "${objdump}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()
