# Cross build for 64-bit Windows with Debian's MinGW-w64, the POSIX-threads
# variant of its compilers (std::thread and std::mutex need it). Executables
# are linked statically, so they need no DLL beyond Windows' own; tests run
# under Wine through wine-run, each build with a Wine prefix of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORRIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORRIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORRIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORRIN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KORRIN_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORRIN_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORRIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL beside the programs, and zlib's
# archive rather than its import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# ctest (and test discovery) run the programs through Wine, with the prefix
# inside the build folder so that no two builds, and no build and a
# developer's own Wine, share state; the tests' desktop holder keeps Wine's
# desktop alive between one test program and the next.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run;--hold;${CMAKE_BINARY_DIR}/tests/support/wine_desktop_hold.exe;${CMAKE_BINARY_DIR}/wineprefix")
