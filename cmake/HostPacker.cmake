# The packer runs on the build machine, so a cross build makes its own native
# build of it with the host's compiler.
include(ExternalProject)
set(TESSALINE_PACKER ${CMAKE_BINARY_DIR}/host-packer/tessaline-pack)
ExternalProject_Add(host_packer
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/packer
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-packer
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${TESSALINE_PACKER})
set(TESSALINE_PACKER_TARGET host_packer)
