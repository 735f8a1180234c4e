# Writes the line editor module's build header (OUT): the build string that the shell and its
# module must share, made of the version and a digest of every source of the shell and of the
# build's flavour (its type and flags), and the module's folders as the install places them.
# Written only when it changes, so that an unchanged tree rebuilds nothing.
# Usage: cmake -DSOURCE_DIR=.. -DOUT=.. -DVERSION=.. -DFLAVOUR=.. -DDIR=.. -DFROM_BIN=.. -P this
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
set(digests "${FLAVOUR}")
foreach(source ${sources})
    file(SHA256 ${SOURCE_DIR}/${source} digest)
    string(APPEND digests "\n${source} ${digest}")
endforeach()
string(SHA256 build "${digests}")
string(SUBSTRING ${build} 0 32 build)
set(text "// Made by scripts/editor-build.cmake at each build.
#pragma once
#define TINDREVEL_EDITOR_BUILD \"${VERSION} ${build}\"
#define TINDREVEL_EDITOR_DIR \"${DIR}\"
#define TINDREVEL_EDITOR_FROM_BIN \"${FROM_BIN}\"
")
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
