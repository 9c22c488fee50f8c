# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by every folder's CMakeLists.txt.

# Warnings for the project's own code only. They become errors only in the
# project's own CI and developer builds (KESTRUM_WERROR=ON): a packager's
# build with another compiler must not stop at a new warning.
set(KESTRUM_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  # GCC 12 at -O2/-O3 reports std::string copies as overlapping memcpy
  # (a false positive inside libstdc++), which breaks the optimised build.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(KESTRUM_WERROR)
  list(APPEND KESTRUM_WARNINGS -Werror)
endif()

macro(kestrum_add_subdir dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# kestrum_library(name [SUBFOLDERS] [DEPS targets...]) builds kestrum_<name>
# from every .cpp of the calling folder (and of its subfolders with
# SUBFOLDERS, for a library grouped by subsystem). A folder with no source yet
# still gives a library, so that others can link it before it has content.
function(kestrum_library name)
  cmake_parse_arguments(KL "SUBFOLDERS" "" "DEPS" ${ARGN})
  if(KL_SUBFOLDERS)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kestrum_${name} STATIC ${srcs})
  target_include_directories(kestrum_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(kestrum_${name} PRIVATE ${KESTRUM_WARNINGS})
  target_link_libraries(kestrum_${name} PUBLIC ${KL_DEPS})
  target_compile_definitions(kestrum_${name} PUBLIC KESTRUM_VERSION="${PROJECT_VERSION}")
endfunction()
