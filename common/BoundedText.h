#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Status codes in the platform's HRESULT form. On Windows they come from the
// platform's headers; natively the same numbers are spelled out here so that
// this code builds and is tested on the host as well.
#if defined(_WIN32)
#include <windows.h>
#else
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057U);
#endif
#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER (static_cast<HRESULT>(0x8007007AU))
#endif
#ifndef STRSAFE_MAX_CCH
#define STRSAFE_MAX_CCH 2147483647
#endif

// Copies the zero-terminated `source` into `dest`, which holds `capacity` code
// units. Reads at most `capacity` units of the source. A text that does not fit
// is cut to capacity - 1 units; any capacity of 1 or more gives a terminated
// result, and a capacity of 0 leaves `dest` untouched.
HRESULT CopyBounded(char16_t* dest, std::size_t capacity, const char16_t* source);

// printf-like formatting into `dest` with the conversions "%s" (a
// zero-terminated char16_t string) and "%d" (an int); "%%" gives one percent
// sign and any other unit is copied unchanged. Cuts and terminates as
// CopyBounded does, and refuses capacities above STRSAFE_MAX_CCH.
HRESULT FormatBounded(char16_t* dest, std::size_t capacity, const char16_t* format, ...);

// The worker behind FormatBounded, for callers that hold an argument list.
HRESULT FormatBoundedList(char16_t* dest, std::size_t capacity, const char16_t* format,
                          std::va_list arguments);
