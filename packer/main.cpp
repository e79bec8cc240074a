#include "packer/PackerCommand.h"

int main(int argc, char** argv) { return RunPacker(argc, argv); }
