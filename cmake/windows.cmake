# Windows build: TovikMon.exe (64-bit GUI, static) and the Windows test kit.

# Gives TARGET the product's version record (cmake/version.rc.in) with its own file description.
function(tovik_version_resource target description)
    get_target_property(output ${target} OUTPUT_NAME)
    if(NOT output)
        set(output ${target})
    endif()
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "SHARED_LIBRARY")
        set(TOVIK_RC_FILE ${output}.dll)
        set(TOVIK_RC_FILETYPE VFT_DLL)
    else()
        set(TOVIK_RC_FILE ${output}.exe)
        set(TOVIK_RC_FILETYPE VFT_APP)
    endif()
    set(TOVIK_RC_NAME ${output})
    set(TOVIK_RC_DESCRIPTION ${description})
    string(REPLACE "." "," TOVIK_VERSION_COMMAS "${TOVIK_VERSION}.0")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/version/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
endfunction()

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
tovik_version_resource(TovikMon "TovikMon keyboard monitor")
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

# Which window events reach a hook in another process when a window comes to the front
# (scripts/probe-winevents.sh).
add_executable(tovikmon_winevent_probe bench/win/winevent_probe.c)
target_compile_options(tovikmon_winevent_probe PRIVATE -std=gnu11)
target_link_libraries(tovikmon_winevent_probe PRIVATE user32)
target_link_options(tovikmon_winevent_probe PRIVATE -municode -static)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/winkit/CMakeLists.txt)
    add_subdirectory(tools/winkit)
endif()

# The installer's custom action that ends a running monitor before its files are removed or replaced. It
# travels inside the MSI and is never installed; it imports only system DLLs.
add_library(tovikmon_close SHARED package/close_monitor.cpp)
set_target_properties(tovikmon_close PROPERTIES OUTPUT_NAME tovikmon-close PREFIX "")
target_link_libraries(tovikmon_close PRIVATE user32)
target_link_options(tovikmon_close PRIVATE -static -static-libgcc -static-libstdc++)
tovik_version_resource(tovikmon_close "TovikMon installer action")

# The product version for `make dist`, which packages what this build made.
file(WRITE ${CMAKE_BINARY_DIR}/product-version.txt "${TOVIK_VERSION}\n")

# What the packages ship or carry, built without the test kit (make dist-next builds only this).
add_custom_target(dist_payload)
add_dependencies(dist_payload TovikMon tovikmon_close)

# tovikmon-profiles ships when the build has it; it is defined after this file, so it is looked for once
# the whole project is read.
function(tovik_ship_profiles_tool)
    if(TARGET tovikmon-profiles)
        tovik_version_resource(tovikmon-profiles "TovikMon profiles file tool")
        add_dependencies(dist_payload tovikmon-profiles)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tovik_ship_profiles_tool)
