# Compile options shared by every target of the project, kept here so that the
# code itself carries no compiler-specific switches.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(tamsell_warnings INTERFACE)
if(MSVC)
    target_compile_options(tamsell_warnings INTERFACE /W4 /WX /permissive- /utf-8)
    target_compile_definitions(tamsell_warnings INTERFACE _CRT_SECURE_NO_WARNINGS)
else()
    target_compile_options(tamsell_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
endif()

if(WIN32 AND NOT MSVC)
    # Static C and C++ runtimes: the DLL and test programs then import only
    # Windows system DLLs (Wine and users' machines have no libstdc++-6.dll).
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

set(TAMSELL_SANITIZE "" CACHE STRING "Sanitizers for the host build: address, thread or empty")
if(TAMSELL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(TAMSELL_SANITIZE STREQUAL "thread")
    # gcc warns that ThreadSanitizer cannot model std::atomic_thread_fence.
    # The fences order the layer's reads of sections that other processes
    # write, which ThreadSanitizer does not see in any case.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
endif()

# The clang build's lock check: which state is touched under hookMutex. Only
# the layer's own sources are checked; the tests reach into the state freely.
option(TAMSELL_THREAD_SAFETY "Check the layer's locking with clang's -Wthread-safety" OFF)
