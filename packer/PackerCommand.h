#pragma once

// The tessaline-pack command: checks the names, the resources' inputs and the
// template, reads and compresses the input, proves the stream inflates back
// to it, and writes the installer: the template filled with the package and
// the resources.
// Returns the process's exit status: 0 on success, 1 when the work fails and
// 2 for a usage error, after one line on stderr.
int RunPacker(int argc, char** argv);
