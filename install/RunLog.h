#pragma once

#include <windows.h>

// A short record of what one run did, for the user or administrator to read
// and send: each step, the paths it used, and the result of every system
// call that decided something, with its error code. It goes to
// "<application>Setup.log" in the temporary folder of the user the run is
// for (for a run as the system account, the system's own); the previous
// run's record is kept beside it as "<application>Setup.previous.log".
//
// Writing it never fails the run nor changes its result: a log that can't be
// opened or written is simply left out.

// Keeps the previous record and opens a new one. Never writes through a
// name that someone else put there: a file, link or anything else already
// at the name is moved aside first, and the new file must be new.
void OpenRunLog();

// Writes one line: the milliseconds since the log was opened, then `format`
// filled as FormatBounded does ("%s" takes UTF-16 text, "%d" an int). The
// format itself is ASCII, half the bytes of UTF-16 in the installer. At most
// RunLogMostLines lines of at most RunLogLineCapacity units each, so that
// the record stays small.
void LogLine(const char* format, ...);

// A call that failed, with what the system said: "<what> failed (error N)".
void LogFailure(const char* what, DWORD error);
// The same for a call that is tried again in `retryInMs` (0: it is not).
void LogFailureToRetry(const char* what, DWORD error, int retryInMs);

constexpr unsigned RunLogLineCapacity = 600;
constexpr int RunLogMostLines = 64;
