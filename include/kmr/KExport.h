#pragma once

/// Marks what the shared library exports.
#if defined(_WIN32) && defined(KMR_BUILDING)
#define KMR_API __declspec(dllexport)
#elif defined(_WIN32)
#define KMR_API __declspec(dllimport)
#else
#define KMR_API __attribute__((visibility("default")))
#endif

/// Marks an entry that a plug-in exports under its plain name.
#if defined(_WIN32)
#define KMR_PLUGIN_API extern "C" __declspec(dllexport)
#else
#define KMR_PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

/// Lets compilers that can check the arguments of a printf-style function.
#if defined(__MINGW32__) && !defined(__clang__)
#define KMR_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#elif defined(__GNUC__)
#define KMR_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KMR_PRINTF(fmt, first)
#endif
