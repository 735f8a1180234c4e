# Writes the manual page doc/tindrevel.1 to OUT with its version and date filled in, so that
# neither is typed anywhere: the version is project()'s (VERSION), the date that of the last
# change, taken from SOURCE_DATE_EPOCH where a package build sets it (from its changelog,
# which scripts/deb.sh dates with the last commit), else from the last commit, else from the
# page's own modification time. OUT is rewritten only when its text changes.
# Usage: cmake -DSOURCE_DIR=DIR -DOUT=FILE -DVERSION=X.Y.Z -P scripts/man-page.cmake
set(page ${SOURCE_DIR}/doc/tindrevel.1)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch RESULT_VARIABLE failed ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    # string(TIMESTAMP) gives the time SOURCE_DATE_EPOCH holds.
    string(TIMESTAMP TINDREVEL_DATE "%Y-%m-%d" UTC)
else()
    file(TIMESTAMP ${page} TINDREVEL_DATE "%Y-%m-%d" UTC)
endif()
set(TINDREVEL_VERSION ${VERSION})
configure_file(${page} ${OUT} @ONLY)
