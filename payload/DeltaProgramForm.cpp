#include "payload/PatchApplier.h"
#include "payload/PayloadDecoder.h"
#include "payload/ProgramForm.h"

// The stream is a patch to the installed program (payload/PatchApplier.h),
// applied as it is decoded.
const std::uint32_t DecodedForm = DeltaFromBase;

bool DecodeProgram(const PackageHeader& package, const unsigned char* stream,
                   const unsigned char* base, BlockWriter write, void* context) {
  PatchApplier applier = StartPatch(base, package.baseLength, write, context);
  const bool decoded = DecodePayload(stream, package.payloadLength, ApplyPatchBytes, &applier);
  return EndPatch(&applier) && decoded;
}
