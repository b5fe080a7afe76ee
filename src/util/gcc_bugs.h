// Narrow silencers for known false warnings of GCC; each names its bug. Put around the one
// function that shows it, never around a whole file. Clang compiles them to nothing.
#pragma once

// GCC bug 105329: an optimised build (-O2 and up) reports -Wrestrict from the memcpy inside
// char_traits when a one-character literal is put before a std::string ("/" + s): the copies
// it names cannot overlap.
#if defined(__GNUC__) && !defined(__clang__)
#define VELT_GCC_BUG_105329_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define VELT_GCC_BUG_105329_END _Pragma("GCC diagnostic pop")
#else
#define VELT_GCC_BUG_105329_BEGIN
#define VELT_GCC_BUG_105329_END
#endif
