#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/LiteralContexts.h"

// How the program is cut and coded for the Lzma2Chunks form
// (payload/Lzma2Stream.h). Fixed, not taken from the machine, so that every
// machine writes the same bytes; the fields are there for measurements.
struct LzmaSettings {
  // Each piece is coded on a core of its own. A program of up to one piece
  // is one solid stream, with no work spent on pieces: on a busy machine the
  // packer's threads share one process's turn, so the whole work counts.
  std::size_t pieceBytes = std::size_t{24} << 20;
  // The dictionary the stream names: at most MaxDictionaryBytes, and a size
  // LZMA2's dictionary byte can say. It holds a piece and what its coder is
  // given before it, so that a piece's last bytes reach as far back as its
  // coder did.
  std::uint32_t dictionaryBytes = 32u << 20;
  // How much of what lies before a piece its coder is first given as its
  // dictionary (at most dictionaryBytes; 0: none). The coder's match finder
  // reads these bytes through, at nearly the cost of coding them, before it
  // codes the piece; some programs repeat themselves 8 MiB apart.
  std::uint32_t presetDictionaryBytes = 8u << 20;
  // liblzma's preset, 9 being its strongest; LZMA_PRESET_EXTREME may be or'd in.
  std::uint32_t preset = 9;
  // liblzma's match finder settings, 0 for the preset's own. The preset's
  // 64 and 48 cost a fifth more time for under 1% of the size.
  std::uint32_t niceLength = 32;
  std::uint32_t depth = 16;
  std::uint32_t matchFinder = 0;  // an lzma_match_finder
  // Whether each region of the program gets the literal contexts that suit
  // it (packer/LiteralContexts.h); if not, the whole stream has lc 3, lp 0
  // and these position bits: 2 suits code, whose bytes fall into fields of 2
  // and 4.
  bool chooseContexts = false;
  std::uint32_t positionBits = 2;
};

// The settings for a program of `programBytes`: those above, but for a
// program cut into pieces, whose pieces share the cores: it gets the
// preset's own match finder (nice length 64, depth 48), about 1% smaller at
// 80 to 100 MB for a fifth more processor time, and literal contexts chosen
// by region (0.4% smaller on node.exe's 105 MB, for about 2 s of sampling).
// Within makensis's time there; a program of one piece has no such margin,
// and on those of the corpus the contexts gained under 0.1%.
LzmaSettings ProgramLzmaSettings(std::size_t programBytes);

// The settings for a patch (packer/MakePatch.h) rather than a program: long
// runs of zero differences with a few bytes between them, where the match
// finder's longest reach pays for itself many times over. On Go programs'
// patch releases, against the program's settings: a quarter smaller
// (196,378 bytes against 145,215 for a PE32 pair), for about twice the time
// of a patch that codes in seconds; and with no position bits, a further 1%.
LzmaSettings PatchLzmaSettings();

// Applies the x86 branch filter to `input` when `x86Filter`, then codes it
// with liblzma's LZMA2 coder in pieces on all cores: the dictionary byte, the
// chunks of each piece one after the other (the first piece's first chunk
// resets the dictionary, each later piece's first, and the first of each
// region of other literal contexts, reset the coder's state and give its
// properties), and the end byte. Returns false with a reason
// in `error` when a coder can't be made. With `pieceMilliseconds`, also the
// processor time each piece took.
bool CompressLzmaPayload(const std::vector<unsigned char>& input, bool x86Filter,
                         std::vector<unsigned char>* output, std::string* error,
                         std::vector<double>* pieceMilliseconds = nullptr,
                         const LzmaSettings& settings = LzmaSettings());

// Tells whether liblzma's raw decoder (its x86 filter after its LZMA2
// decoder, when `x86Filter`), with the dictionary the stream's first byte
// names, decodes `compressed` to exactly `original`, ending at its last byte.
bool LzmaDecodesTo(const std::vector<unsigned char>& compressed,
                   const std::vector<unsigned char>& original, bool x86Filter);
