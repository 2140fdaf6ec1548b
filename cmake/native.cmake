# Native build: the simulated Windows, the unit and scenario tests, tovikmon-sim.
if(TOVIK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(TOVIK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# The simulated Windows folds case for all of Unicode (lstrcmpiW) with ICU, not with a table of its own.
find_package(ICU REQUIRED COMPONENTS uc)

file(GLOB TOVIK_SIM_SOURCES CONFIGURE_DEPENDS src/platform/sim/*.cpp)
add_library(tovikmon_sim STATIC ${TOVIK_SIM_SOURCES} src/platform/sim/sim_world.h)
set_target_properties(tovikmon_sim PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(tovikmon_sim PUBLIC tovikmon_system Threads::Threads ICU::uc)

file(GLOB TOVIK_SIM_TOOL_SOURCES CONFIGURE_DEPENDS tools/sim/*.cpp)
if(TOVIK_SIM_TOOL_SOURCES)
    add_executable(tovikmon-sim ${TOVIK_SIM_TOOL_SOURCES})
    target_link_libraries(tovikmon-sim PRIVATE tovikmon_sim)
endif()

enable_testing()
file(GLOB_RECURSE TOVIK_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
list(FILTER TOVIK_TEST_SOURCES EXCLUDE REGEX "/tests/e2e/")
add_executable(tovikmon_tests ${TOVIK_TEST_SOURCES})
target_include_directories(tovikmon_tests PRIVATE tests tools/sim)
# The scenario runner behind `tovikmon-sim run`, tested without starting a process.
target_sources(tovikmon_tests PRIVATE tools/sim/scenario.cpp tools/sim/scenario_run.cpp tools/sim/expectations.cpp
                                      tools/sim/names.cpp)
target_link_libraries(tovikmon_tests PRIVATE tovikmon_sim GTest::gtest GTest::gtest_main)
target_compile_definitions(tovikmon_tests PRIVATE TOVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
include(GoogleTest)
gtest_discover_tests(tovikmon_tests DISCOVERY_TIMEOUT 60)

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
