#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/BlockWriter.h"

// The base64 filter: long runs of base64 text in the program (a program
// written in JavaScript carries its WebAssembly that way, for one) are
// coded as the bytes they stand for, three for every four characters, and
// written out as text again by the installer. A coder can't find the
// repeats of the bytes in the text, where each is spread over characters in
// three ways.
//
// With the filter, the package's stream starts with the table of the runs:
// their count, then for each run the bytes before it (since the last run's
// end, in the decoded stream) and the bytes it stands for, all varints (7
// bits a byte, low bits first, at most five bytes). The coded stream follows
// the table. Each run is written as base64 with '=' padding, in the
// standard alphabet.

// Where the coded stream starts: the table's length, if the `count` bytes at
// `bytes` start with a whole table whose every run stands for at least one
// byte and whose lengths fit 32 bits; 0 otherwise.
std::uint32_t Base64TableLength(const unsigned char* bytes, std::uint32_t count);

// Between a decoder and the next writer: passes the bytes before each run,
// and writes each run's bytes as text.
struct Base64Expansion {
  BlockWriter next;
  void* nextContext;
  // The table's runs not yet begun, from `table` on.
  const unsigned char* table;
  std::uint32_t runsLeft;
  // Before the current run, bytes still to pass; in it, bytes still to
  // write as text. With no run left, everything passes.
  std::uint32_t plainLeft;
  std::uint32_t binaryLeft;
  bool inRun;
  std::uint32_t group;
  unsigned grouped;
  std::size_t textHeld;
  unsigned char text[1024];
};

// Starts `expansion` on a table that Base64TableLength accepted.
void StartBase64Expansion(Base64Expansion* expansion, const unsigned char* table, BlockWriter next,
                          void* nextContext);

// A BlockWriter: `context` is the Base64Expansion.
bool WriteBase64Expanded(void* context, const unsigned char* bytes, std::size_t count);

// After the decoder's last byte: true when every run was written whole and
// the text reached the next writer.
bool EndBase64Expansion(Base64Expansion* expansion);
