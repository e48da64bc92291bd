/* How the stand-in QuorApis of the tests export what a program finds in them, in C and in C++
 * alike: STAND_IN_EXPORT before a definition gives it C linkage and makes the loader see it, as
 * dllexport on Windows and default visibility elsewhere (the project builds with hidden
 * visibility). */
#ifndef SUPPORT_STAND_IN_EXPORT_H
#define SUPPORT_STAND_IN_EXPORT_H

#if defined(__cplusplus)
#  define STAND_IN_LINKAGE extern "C"
#else
#  define STAND_IN_LINKAGE
#endif

#if defined(_WIN32)
#  define STAND_IN_EXPORT STAND_IN_LINKAGE __declspec(dllexport)
#else
#  define STAND_IN_EXPORT STAND_IN_LINKAGE __attribute__((visibility("default")))
#endif

#endif
