# Windows build: TovikMon.exe (64-bit GUI, static) and the Windows test kit.

# The ports on the real system, kept in a library so the test kit can check them on their own.
file(GLOB TOVIK_WIN32_PORT_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
list(FILTER TOVIK_WIN32_PORT_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(tovikmon_win32 STATIC ${TOVIK_WIN32_PORT_SOURCES})
target_link_libraries(tovikmon_win32 PUBLIC tovikmon_system)
target_link_libraries(tovikmon_win32 PUBLIC user32 gdi32 shell32 shlwapi advapi32 wtsapi32 gdiplus comctl32 ole32)

file(GLOB TOVIK_WIN32_RESOURCES CONFIGURE_DEPENDS src/platform/win32/*.rc)
add_executable(TovikMon WIN32 src/platform/win32/main.cpp ${TOVIK_WIN32_RESOURCES})
target_link_libraries(TovikMon PRIVATE tovikmon_win32)
target_link_options(TovikMon PRIVATE -municode -static)
# windres resolves the icon and the manifest beside the .rc; a changed icon must rebuild the resources.
set_source_files_properties(${TOVIK_WIN32_RESOURCES} PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/platform/win32/TovikMon.ico;${CMAKE_SOURCE_DIR}/src/platform/win32/TovikMon.manifest")

# LoadSettings / SaveSettings timed on the real registry (run under wine; see docs/performance.md).
add_executable(tovikmon_settings_bench bench/win/settings_bench.cpp)
target_link_libraries(tovikmon_settings_bench PRIVATE tovikmon_win32)
target_link_options(tovikmon_settings_bench PRIVATE -municode -static)

# The latencies a user feels, measured beside TovikMon.exe under wine (scripts/bench-wine.sh).
add_executable(tovikmon_latency_bench bench/win/latency_bench.c)
target_compile_options(tovikmon_latency_bench PRIVATE -std=gnu11)
target_link_libraries(tovikmon_latency_bench PRIVATE user32 psapi)
target_link_options(tovikmon_latency_bench PRIVATE -municode -static)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/winkit/CMakeLists.txt)
    add_subdirectory(tools/winkit)
endif()
