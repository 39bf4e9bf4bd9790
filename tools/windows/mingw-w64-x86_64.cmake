# Cross-compiling for 64-bit Windows with MinGW-w64 on Debian (the posix
# thread model, which the cross-built Qt uses too). The Qt for Windows comes
# from tools/windows/build-qt.sh: pass its prefix as -DCMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KAVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVEL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KAVEL_MINGW_TRIPLET})
# Programs (moc, rcc, uic of the cross-built Qt) run here; libraries and
# headers come from the Windows side only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# CTest runs the Windows test programs under Wine, through the project's
# wrapper (its own Wine prefix; refuses outside a private network namespace).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
