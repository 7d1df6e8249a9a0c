# The project's version (project(... VERSION ...)) is the only one: the code
# reads it from a generated header, the manifest and the setup program from
# CMake, and every Windows binary carries it in a VERSIONINFO resource.
set(TAMSELL_PRODUCT_NAME "Tamsell Overlay")
set(TAMSELL_COPYRIGHT "Copyright (c) 2026 the Tamsell Overlay authors")

# Where drivers report a problem: shown in the guide, by tamsell-doctor and in
# the setup's Add/Remove Programs entry. Empty (the default) leaves it out.
set(TAMSELL_SUPPORT_URL "" CACHE STRING "Address for reporting a problem (empty: none)")
include(${CMAKE_CURRENT_LIST_DIR}/support_url.cmake)
tamsell_check_support_url("${TAMSELL_SUPPORT_URL}")

set(_tamsell_generated "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tamsell_version.h.in" "${_tamsell_generated}/tamsell_version.h" @ONLY)
add_library(tamsell_version INTERFACE)
target_include_directories(tamsell_version INTERFACE "${_tamsell_generated}")

if(WIN32)
    enable_language(RC)
endif()

# tamsell_add_version_resource(target "file description")
# Gives a Windows DLL or EXE target a VERSIONINFO resource with the product
# name, the description, the project's version and the copyright. Elsewhere
# it does nothing, so callers need no platform test.
function(tamsell_add_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
        set(TAMSELL_RC_FILETYPE "VFT_DLL")
        set(TAMSELL_RC_EXTENSION ".dll")
    else()
        set(TAMSELL_RC_FILETYPE "VFT_APP")
        set(TAMSELL_RC_EXTENSION ".exe")
    endif()
    get_target_property(_output ${target} OUTPUT_NAME)
    if(NOT _output)
        set(_output ${target})
    endif()
    set(TAMSELL_RC_DESCRIPTION "${description}")
    set(TAMSELL_RC_ORIGINAL_FILENAME "${_output}${TAMSELL_RC_EXTENSION}")
    set(TAMSELL_RC_INTERNAL_NAME "${_output}")
    set(_rc "${CMAKE_BINARY_DIR}/generated/version-${target}.rc")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in" "${_rc}" @ONLY)
    target_sources(${target} PRIVATE "${_rc}")
endfunction()
