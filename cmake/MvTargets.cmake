# One static library per folder: every *.cpp except *_test.cpp.
# The tests of a folder (*_test.cpp) build into one GoogleTest binary.

set(MV_WARNINGS -Wall -Wextra)

# mv_library(NAME <target> [QT] [DEPS <targets and libraries>...])
function(mv_library)
  cmake_parse_arguments(A "QT" "NAME" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(A_QT)
    set(CMAKE_AUTOMOC ON)
  endif()
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${A_NAME} PRIVATE ${MV_WARNINGS})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_QT)
    set_target_properties(${A_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${A_NAME} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets)
    mv_rerun_automoc_on_new_headers(${A_NAME} "${srcs}")
  endif()
endfunction()

# With Ninja, automoc reruns only when a file it already knows changes, so a header
# added to a globbed folder would never be moc'ed in an existing build. Drop the
# autogen stamp whenever the folder's file list changes.
function(mv_rerun_automoc_on_new_headers target files)
  string(SHA1 hash "${files}")
  if(NOT "${hash}" STREQUAL "${MV_AUTOGEN_FILES_${target}}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    set(MV_AUTOGEN_FILES_${target} "${hash}" CACHE INTERNAL "")
  endif()
endfunction()

# mv_tests(NAME <binary> [QT] [DEPS ...]): one test binary from *_test.cpp.
function(mv_tests)
  cmake_parse_arguments(A "QT" "NAME" "DEPS" ${ARGN})
  if(NOT MV_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${A_NAME} ${tests})
  target_compile_options(${A_NAME} PRIVATE ${MV_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_QT)
    set_target_properties(${A_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${A_NAME} PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
    mv_rerun_automoc_on_new_headers(${A_NAME} "${tests}")
  endif()
  target_compile_definitions(${A_NAME} PRIVATE MV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # A test is named as GoogleTest names it (parameterized ones by their name
  # generators), without the printed parameter value.
  gtest_discover_tests(${A_NAME}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"
               TIMEOUT 300)
endfunction()
