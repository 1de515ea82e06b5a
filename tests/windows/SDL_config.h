/* Stand-in for SDL's generated configuration header when the Linux headers
 * are used to compile for Windows: Debian's copy describes Linux. Only what
 * SDL's public headers consult, set as SDL's own Windows configuration sets
 * it for a toolchain with a C library. */
#ifndef SDL_config_h_
#define SDL_config_h_

#include "SDL_platform.h"

#if !defined(__WIN32__) && !defined(__WINDOWS__)
#error "This SDL_config.h stands in for Windows builds only"
#endif

#define HAVE_LIBC 1
#define HAVE_STDINT_H 1
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDIO_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_WCHAR_H 1
#define HAVE_CTYPE_H 1
#define HAVE_MATH_H 1
#define HAVE_FLOAT_H 1
#define HAVE_LIMITS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_MALLOC 1
#define HAVE_CALLOC 1
#define HAVE_REALLOC 1
#define HAVE_FREE 1

#ifdef _WIN64
#define SIZEOF_VOIDP 8
#else
#define SIZEOF_VOIDP 4
#endif

#endif /* SDL_config_h_ */
