#pragma once

#include <vector>

// The packer's half of the base64 filter (payload/Base64Expansion.h).

// `program` with each long run of base64 text replaced by the bytes it
// stands for, and in `table` the table of those runs that the installer's
// expansion reads. A run is at least 256 characters, with the mix of
// capitals, small letters and digits that base64 of bytes has, and is taken
// only where
// writing its bytes as base64 gives its text back exactly: the standard
// alphabet, '=' padding, a length of a multiple of four, nothing in the
// padding bits.
std::vector<unsigned char> StoreBase64Decoded(const std::vector<unsigned char>& program,
                                              std::vector<unsigned char>* table);

// The program again, from the decoded stream and its table, written apart
// from the installer's expansion to check it. False if the table does not
// fit the stream.
bool WriteBase64Runs(const std::vector<unsigned char>& table,
                     const std::vector<unsigned char>& decoded,
                     std::vector<unsigned char>* program);

// Parts a package's stream with the filter into the table it starts with and
// the coded stream after it. False if it starts with no whole table.
bool SplitBase64Table(const std::vector<unsigned char>& stream, std::vector<unsigned char>* table,
                      std::vector<unsigned char>* coded);
