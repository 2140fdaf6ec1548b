# Windows build: TovikMon.exe (64-bit GUI, static) and the Windows test kit.
file(GLOB TOVIK_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp src/platform/win32/*.rc)
add_executable(TovikMon WIN32 ${TOVIK_WIN32_SOURCES})
target_link_libraries(TovikMon PRIVATE tovikmon_system)
target_link_options(TovikMon PRIVATE -municode -static)
target_link_libraries(TovikMon PRIVATE user32 gdi32 shell32 shlwapi advapi32 wtsapi32 gdiplus comctl32 ole32)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/winkit/CMakeLists.txt)
    add_subdirectory(tools/winkit)
endif()
