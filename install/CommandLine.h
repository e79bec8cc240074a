#pragma once

// True when the run's command line asks for an unattended run: "/S" or
// "/quiet", in any case, as a word of its own after the program's name. Every
// other argument is ignored, as it always was.
bool IsUnattendedRun(const wchar_t* commandLine);
