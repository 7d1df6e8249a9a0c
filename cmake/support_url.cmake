# tamsell_guide_support_text(OUT URL): the guide's lines that give the address
# for reporting a problem, or nothing when the build names none.
function(tamsell_guide_support_text out url)
    if(url STREQUAL "")
        set(${out} "" PARENT_SCOPE)
    else()
        set(${out} "  Report it at ${url}\n" PARENT_SCOPE)
    endif()
endfunction()
