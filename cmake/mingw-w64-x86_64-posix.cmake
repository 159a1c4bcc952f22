# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, POSIX thread
# model (the -posix compilers), so that std::thread and std::mutex work.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-posix.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QX17_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QX17_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX17_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QX17_MINGW_TRIPLET}-windres)

# Libraries built for Windows into a private prefix (scripts/build-windows.sh
# passes it as QX17_WINDOWS_PREFIX) are found there and beside the compiler's
# own, never among the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${QX17_MINGW_TRIPLET} ${QX17_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix is passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QX17_WINDOWS_PREFIX)

# One self-contained .exe: the C++ runtime, libgcc and winpthread linked in,
# so that a program needs only the DLLs that every Windows has. Address space
# layout randomisation with 64-bit (high-entropy) addresses, which needs the
# relocations kept in the image, and data execution prevention are asked for
# here rather than left to the linker's defaults, which older binutils did not
# set; tests/windows/executables_test.sh checks them in every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--enable-reloc-section")
# A release program carries no debugging symbols (Windows tools would not read
# GCC's anyway).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Programs built here run under Wine: CTest, and GoogleTest's discovery, start
# them through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
