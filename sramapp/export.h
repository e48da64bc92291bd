// The one export macro of the sramapp library.
//
// Everything in the library is hidden unless it carries SRAMAPP_EXPORT. The build of the
// library itself defines SRAMAPP_BUILDING; applications that include these headers do not.
#ifndef SRAMAPP_EXPORT_H
#define SRAMAPP_EXPORT_H

#if defined(_WIN32)
#  if defined(SRAMAPP_BUILDING)
#    define SRAMAPP_EXPORT __declspec(dllexport)
#  else
#    define SRAMAPP_EXPORT __declspec(dllimport)
#  endif
#else
#  define SRAMAPP_EXPORT __attribute__((visibility("default")))
#endif

#endif
