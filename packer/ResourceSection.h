#pragma once

#include <cstdint>
#include <vector>

// One resource, named by numbers only: the installer carries no named ones.
struct Resource {
  std::uint16_t type;
  std::uint16_t id;
  std::uint16_t language;
  std::vector<unsigned char> bytes;
};

// The contents of a .rsrc section placed at `rva`: the three levels of
// directories (type, id, language), sorted as the loader's binary search
// needs, then the data entries, then each resource's bytes on an 8-byte
// boundary. The data entries hold RVAs, hence `rva`.
std::vector<unsigned char> ResourceSection(std::vector<Resource> resources, std::uint32_t rva);
