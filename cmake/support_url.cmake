# The address for reporting a problem (TAMSELL_SUPPORT_URL) on its way into
# the guide, tamsell-doctor and the setup's Add/Remove entry.

# It lands in a C string, a text file and an NSIS define: nothing that would
# end or escape any of them.
function(tamsell_check_support_url url)
    if(url MATCHES "[\"\\$`\n\r \t]")
        message(FATAL_ERROR "TAMSELL_SUPPORT_URL must be a plain address, without spaces, quotes, backslashes or '$'")
    endif()
endfunction()

# tamsell_guide_support_text(OUT URL): the guide's line that gives the
# address, or nothing when the build names none.
function(tamsell_guide_support_text out url)
    if(url STREQUAL "")
        set(${out} "" PARENT_SCOPE)
    else()
        set(${out} "  Report it at ${url}\n" PARENT_SCOPE)
    endif()
endfunction()
